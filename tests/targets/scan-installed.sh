#!/usr/bin/env bash
# scan-installed.sh <scanner> <build dir> <VST2 line regex> <CLAP line regex>
# Installs the build into a fresh prefix, checks that every deliverable is where Linux hosts and
# shells look for it, and lets the host's scanner scan the installed plug-ins.
set -euo pipefail
scanner=$1 build=$2 vst2_expected=$3 clap_expected=$4
here=$(cd "$(dirname "$0")" && pwd)

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" || { cat "$prefix/install.log"; exit 1; }

for file in bin/VelmoRCv2 lib/vst/VelmoRCv2.so lib/clap/VelmoRCv2.clap; do
    [ -f "$prefix/$file" ] || { echo "not installed: $file"; cat "$prefix/install.log"; exit 1; }
done
[ -x "$prefix/bin/VelmoRCv2" ] || { echo "bin/VelmoRCv2 is not executable"; exit 1; }

"$here/scan-with-qtractor.sh" "$scanner" VST2 "$prefix/lib/vst/VelmoRCv2.so" "$vst2_expected"
"$here/scan-with-qtractor.sh" "$scanner" CLAP "$prefix/lib/clap/VelmoRCv2.clap" "$clap_expected"
