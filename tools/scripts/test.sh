#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (unit tests, deliverables loaded by our own
# hosts and by a real host's scanner), then the unit tests under AddressSanitizer with
# UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer, then a short run of
# each fuzz program (tools/scripts/fuzz.sh). Every test process runs inside a fresh private network
# namespace (tests/run-in-netns.sh).
#   tools/scripts/test.sh [--quick]     --quick: the normal build only
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

echo "=== packages: checking what the build needs (tools/scripts/setup-debian.sh)"
bash tools/scripts/setup-debian.sh

jobs=$(nproc)
quick=0
[ "${1:-}" = "--quick" ] && quick=1

# The whole run also sits inside a namespace of its own, so that nothing it starts can reach a
# real network even outside the per-test namespaces.
run_suite() {
    local dir=$1; shift
    echo "=== $dir: configure and build"
    cmake -S . -B "$dir" -G Ninja -DORV_BUILD_TESTS=ON -DORV_UNITY_BUILD=ON -DORV_LINE_TABLES_ONLY=ON "$@"
    cmake --build "$dir" -j "$jobs"
    echo "=== $dir: tests"
    local status=0
    tests/run-in-netns.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 || status=$?

    if [ $status != 0 ]; then
        # The failures once more at the end, where a short tail of the log still shows them.
        echo "=== $dir: what the failing tests reported"
        grep -h -A6 -E ': Failure$|^(==[0-9]+==)?(ERROR|WARNING): [A-Za-z]*Sanitizer|runtime error:' \
            "$dir/Testing/Temporary/LastTest.log" | cut -c1-300 | tail -n 40 || true
        exit $status
    fi
}

echo "=== format check"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

run_suite build/test-debug -DCMAKE_BUILD_TYPE=Debug -DORV_BUILD_BENCHMARKS=ON

if [ $quick = 0 ]; then
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_suite build/test-asan -DCMAKE_BUILD_TYPE=Debug -DORV_ASAN=ON

    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
    run_suite build/test-tsan -DCMAKE_BUILD_TYPE=Debug -DORV_TSAN=ON

    bash tools/scripts/fuzz.sh --smoke
fi

echo "=== all test suites passed"
