#!/usr/bin/env bash
# Builds the benchmark program (release build) and runs one of its commands inside a private
# network namespace; without a command it lists them. The command "fuzz" runs every fuzz program
# for 10^6 executions instead (tools/scripts/fuzz.sh --long; further arguments go to that script).
#   tools/scripts/bench.sh [command] [args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

if [ "${1:-}" = "fuzz" ]; then
    shift
    exec bash tools/scripts/fuzz.sh --long "$@"
fi

bash tools/scripts/setup-debian.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCHMARKS=ON
cmake --build build/bench -j "$(nproc)" --target orv_bench
exec tests/run-in-netns.sh build/bench/bench/orv_bench "$@"
