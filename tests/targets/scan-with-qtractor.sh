#!/usr/bin/env bash
# scan-with-qtractor.sh <scanner> <TYPE> <plug-in path> <expected line regex>
# Feeds one plug-in to the host's scanner and checks the line it prints for it.
set -euo pipefail
scanner=$1 type=$2 path=$3 expected=$4

export HOME=$(mktemp -d)
trap 'rm -rf "$HOME"' EXIT

output=$(printf '%s:%s\n' "$type" "$path" | timeout 60 "$scanner" 2>"$HOME/stderr") || {
    echo "scanner failed (exit $?)"; cat "$HOME/stderr"; exit 1; }

echo "scanner printed: $output"
if ! grep -Eq "$expected" <<<"$output"; then
    echo "expected a line matching: $expected"
    cat "$HOME/stderr"
    exit 1
fi
