#!/usr/bin/env bash
# Builds the fuzz programs (clang; libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer,
# in build/fuzz-smoke for the smoke run and in build/fuzz otherwise) and runs each one on its seed
# corpus inside a private network namespace.
#   tools/scripts/fuzz.sh [--smoke | --long | --runs N | --seconds S] [--jobs J] [program...]
#   --smoke   a fixed number of executions per program from a fixed seed (the default; a few
#             seconds each here), so that every run of it repeats the same inputs
#   --long    10^6 executions per program
#   --jobs J  programs run at the same time (default 1)
# Inputs that add coverage go to build/fuzz/corpus/<program>; the committed seeds in
# tests/fuzz/corpus stay as they are. A find (crash, sanitizer report, leak, time-out, broken
# expectation) is written to build/fuzz/finds/<program>/ and makes the script fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

limit=() smoke=1
jobs=1
programs=()

while [ $# -gt 0 ]; do
    case "$1" in
        --smoke) limit=() smoke=1 ;;
        --long) limit=(-runs=1000000) smoke=0 ;;
        --runs) limit=("-runs=$2") smoke=0; shift ;;
        --seconds) limit=("-max_total_time=$2") smoke=0; shift ;;
        --jobs) jobs=$2; shift ;;
        fuzz_*) programs+=("$1") ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
    shift
done

all=(fuzz_stream_datagram fuzz_unit_pages fuzz_discovery_reply fuzz_host_state fuzz_preset_file)
[ ${#programs[@]} -gt 0 ] || programs=("${all[@]}")

dictionary_of() {
    case "$1" in
        fuzz_stream_datagram) echo json ;;
        fuzz_unit_pages | fuzz_discovery_reply) echo pages ;;
        *) echo xml ;;
    esac
}

# The smoke run's executions per program: some programs take far longer per input than others.
smoke_runs_of() {
    case "$1" in
        fuzz_stream_datagram | fuzz_unit_pages) echo 40000 ;;
        fuzz_discovery_reply) echo 5000 ;;
        fuzz_host_state) echo 1000 ;;
        *) echo 100 ;;
    esac
}

bash tools/scripts/setup-debian.sh

# The smoke run is built without optimisation: it repeats a fixed set of inputs, and compiles in
# well under half the time. Longer runs are optimised as fuzzing usually is (-O1), to get through
# more inputs. Both keep line tables only, so every report still names its file and line. Inputs,
# finds and logs go to build/fuzz either way.
out=build/fuzz
if [ $smoke = 1 ]; then
    build=build/fuzz-smoke opt=-O0
else
    build=build/fuzz opt=-O1
fi
echo "=== $build: configure and build the fuzz programs ($opt)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt -gline-tables-only -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt -gline-tables-only -DNDEBUG" \
    -DORV_BUILD_TESTS=OFF -DORV_BUILD_FUZZERS=ON -DORV_UNITY_BUILD=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target orv_fuzzers

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
    local program=$1
    local corpus=$out/corpus/$program finds=$out/finds/$program log=$out/logs/$program.log
    mkdir -p "$corpus" "$finds" "$out/logs"

    local status=0 how=("${limit[@]}")
    [ $smoke = 0 ] || how=(-seed=1 "-runs=$(smoke_runs_of "$program")")
    tests/run-in-netns.sh "$build/tests/fuzz/$program" \
        "-dict=tests/fuzz/dictionaries/$(dictionary_of "$program").dict" \
        "-artifact_prefix=$finds/" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 "${how[@]}" \
        "$corpus" "tests/fuzz/corpus/$program" >"$log" 2>&1 || status=$?

    local runs rate
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)

    if [ $status -ne 0 ]; then
        echo "$program: FAILED (exit $status); log $log, input in $finds/"
        grep -E "ERROR|SUMMARY|Expectation failed|Assertion failure" "$log" | head -5 || true
        return 1
    fi

    echo "$program: ${runs:-?} executions, ${rate:-?} per second, nothing found"
}

echo "=== fuzz programs: $([ $smoke = 1 ] && echo "smoke run, seed 1" || echo "${limit[*]}")"
failed=0
pids=()
for program in "${programs[@]}"; do
    run_one "$program" &
    pids+=($!)

    if [ ${#pids[@]} -ge "$jobs" ]; then
        wait "${pids[0]}" || failed=1
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done

if [ $failed -ne 0 ]; then
    echo "=== the fuzz programs found faults"
    exit 1
fi
echo "=== the fuzz programs found nothing"
