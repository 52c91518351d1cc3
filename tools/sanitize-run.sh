#!/usr/bin/env bash
# Builds the daemon and its unit and end-to-end tests under sanitizers and
# runs them; fails on a failing test or on any sanitizer report of any
# process (the daemons the end-to-end tests start included).
# Usage: tools/sanitize-run.sh <build-dir> address,undefined|thread [gtest filter]
set -euo pipefail

build=$1
sanitizers=$2
filter=${3:-}
if [ -z "$filter" ]; then
    filter='*'
    # This unit test runs the start-up twice in one process, after the first
    # tear-down destroyed the loop mutex; the daemon runs it once.
    [ "$sanitizers" = thread ] && filter='*:-StartupTest.EntranceEndsEarly'
fi
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$(dirname "$0")/.." -B "$build" -DVELLD_SANITIZE="$sanitizers" ${CMAKE_ARGS:-}
fi
cmake --build "$build" -j"$jobs" --target velld velld_unit_tests velld_e2e_tests

reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# Every process writes its reports to a file of its own there.
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1"
export TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1"
# The tests leave out what only holds without sanitizers (memory bounds).
export VELLD_SANITIZED=1

start=$(date +%s)
status=0
"$build/tests/velld_unit_tests" --gtest_filter="$filter" || status=1
"$build/tests/e2e/velld_e2e_tests" --gtest_filter="$filter" || status=1
echo "sanitizers $sanitizers: $(( $(date +%s) - start )) s"
if compgen -G "$reports/*" >/dev/null; then
    echo "sanitizer reports:" >&2
    for f in "$reports"/*; do
        echo "== $f" >&2
        head -40 "$f" >&2
    done
    status=1
fi
exit $status
