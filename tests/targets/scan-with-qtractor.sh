#!/usr/bin/env bash
# scan-with-qtractor.sh <scanner> <TYPE> <plug-in path> <expected line regex>
# Feeds one plug-in to the host's scanner and checks the line it prints for it.
set -euo pipefail
scanner=$1 type=$2 path=$3 expected=$4

export HOME=$(mktemp -d)
# The plug-in's editor settings stay in that folder too, never under /var for all users.
export ORV_EDITOR_SETTINGS_FOLDER=$HOME
# Without DISPLAY the framework connects to ":0", which on a shared machine may be another run's
# virtual server that can vanish mid-scan (an X I/O error ends the scanner).
export DISPLAY=${DISPLAY:-:29999}
trap 'rm -rf "$HOME"' EXIT

output=$(printf '%s:%s\n' "$type" "$path" | timeout 60 "$scanner" 2>"$HOME/stderr") || {
    echo "scanner failed (exit $?)"; cat "$HOME/stderr"; exit 1; }

echo "scanner printed: $output"
if ! grep -Eq "$expected" <<<"$output"; then
    echo "expected a line matching: $expected"
    cat "$HOME/stderr"
    exit 1
fi
