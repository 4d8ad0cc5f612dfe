#!/usr/bin/env bash
# check-clap-exports.sh <module>
# A CLAP module exports its entry record and nothing else.
set -euo pipefail
exported=$(nm -D --defined-only "$1" | awk '{ print $NF }' | sort)
if [ "$exported" != "clap_entry" ]; then
    echo "expected only clap_entry to be exported, found:"
    echo "$exported"
    exit 1
fi
echo "exports: $exported"
