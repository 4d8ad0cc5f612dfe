#!/usr/bin/env bash
# Builds the benchmark program (release build) and runs one of its commands inside a private
# network namespace; without a command it lists them.
#   tools/scripts/bench.sh [command] [args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
bash tools/scripts/setup-debian.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCHMARKS=ON
cmake --build build/bench -j "$(nproc)" --target orv_bench
exec tests/run-in-netns.sh build/bench/bench/orv_bench "$@"
