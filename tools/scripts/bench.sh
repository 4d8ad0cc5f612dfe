#!/usr/bin/env bash
# Builds the benchmark program (release build) and runs it inside a private network namespace.
#   tools/scripts/bench.sh                 every benchmark, then one summary table of the figures
#   tools/scripts/bench.sh --smoke         the same with short runs (load test 10 s in place of 60 s)
#   tools/scripts/bench.sh list            the benchmark commands
#   tools/scripts/bench.sh <command> [args...]   one command
#   tools/scripts/bench.sh fuzz [args...]   every fuzz program for 10^6 executions (tools/scripts/fuzz.sh --long)
# BENCH_JOBS sets the build's parallel jobs (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

if [ "${1:-}" = "fuzz" ]; then
    shift
    exec bash tools/scripts/fuzz.sh --long "$@"
fi

bash tools/scripts/setup-debian.sh

# The scan benchmark measures our plug-in against a JUCE 7.0.5 effect of the distribution.
reference_package=iem-plugin-suite-vst
if ! dpkg-query -W -f='${Status}' "$reference_package" 2>/dev/null | grep -q "install ok installed"; then
    echo "Installing the scan benchmark's reference plug-in: $reference_package"
    sudo_cmd=()
    [ "$(id -u)" = "0" ] || sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "$reference_package" ||
        echo "could not install $reference_package: the scan benchmark will report it missing"
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCHMARKS=ON
cmake --build build/bench -j "${BENCH_JOBS:-$(nproc)}" --target orv_bench
bench=build/bench/bench/orv_bench

# The editors the benchmarks open keep their last scale in the build folder, not in the machine's
# folder for all users or the user's own.
export ORV_EDITOR_SETTINGS_FOLDER="$root/build/bench/settings"
mkdir -p "$ORV_EDITOR_SETTINGS_FOLDER"

if [ $# -gt 0 ] && [ "$1" = "list" ]; then
    exec "$bench"
fi

if [ $# -gt 0 ] && [ "$1" != "--smoke" ]; then
    exec tests/run-in-netns.sh "$bench" "$@"
fi

smoke=0
[ $# -gt 0 ] && smoke=1

if [ $smoke = 1 ]; then
    runs=(
        "stream-throughput 1 1 8"
        "stream-latency 1000 1"
        "unit-state 3 50 1000"
        "editor-open --rounds 5"
        "standalone-idle --seconds 5"
        "standalone-idle --seconds 5 --refresh-hz 60"
        "idle --seconds 2"
        "knob-road --changes 1000"
        "stall"
        "scan --runs 5"
        "load --seconds 10"
    )
else
    runs=(
        "stream-throughput 3 1 8"
        "stream-latency 5000 1"
        "unit-state 10 50 1000"
        "editor-open"
        "standalone-idle --seconds 20"
        "standalone-idle --seconds 20 --refresh-hz 60"
        "idle --seconds 5"
        "knob-road --changes 2000"
        "stall"
        "scan --runs 41"
        "load --seconds 60"
    )
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=()

for run in "${runs[@]}"; do
    echo
    echo "=== $run"
    # shellcheck disable=SC2086
    if ! tests/run-in-netns.sh "$bench" $run 2>&1 | tee -a "$log"; then
        failed+=("${run%% *}")
    fi
done

echo
echo "=== Summary ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
grep '^SUMMARY|' "$log" | cut -d'|' -f2- |
    awk -F'|' 'BEGIN { printf "%-62s | %-44s | %-34s | %s\n", "figure", "value", "aim", "status";
                       printf "%s\n", "---------------------------------------------------------------+----------------------------------------------+------------------------------------+-------" }
               { printf "%-62s | %-44s | %-34s | %s\n", $1, $2, $3, $4 }'

if [ ${#failed[@]} -gt 0 ]; then
    echo "commands that failed: ${failed[*]}"
    exit 1
fi
