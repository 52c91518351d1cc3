#!/usr/bin/env bash
# Runs every fuzz target of a VELLD_FUZZ build on its seed corpus for a set
# time; fails on any finding. New corpus entries go to a scratch directory,
# findings to <build>/fuzz-findings/.
# Usage: tools/fuzz-run.sh <build-dir> <seconds per target> [target...]
set -euo pipefail

build=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(request srv_config startup_config base64 replies)
src=$(cd "$(dirname "$0")/.." && pwd)
findings=$build/fuzz-findings
mkdir -p "$findings"
work=$(mktemp -d "${TMPDIR:-/tmp}/velld-fuzz-corpus-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A small quarantine keeps freed memory warm: several times the executions
# per second, with use-after-free still caught within it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=8:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for t in "${targets[@]}"; do
    mkdir -p "$work/$t"
    log=$build/fuzz-$t.log
    echo "fuzz_$t: ${seconds}s on tests/fuzz/corpus/$t"
    if "$build/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=1024 \
        -dict="$src/tests/fuzz/velld.dict" -artifact_prefix="$findings/$t-" \
        "$work/$t" "$src/tests/fuzz/corpus/$t" >"$log" 2>&1; then
        grep -E '^stat::(number_of_executed_units|peak_rss_mb)|DONE' "$log" | sed 's/^/  /'
    else
        echo "fuzz_$t: FINDING (see $log and $findings)" >&2
        grep -E 'ERROR|SUMMARY|runtime error|fuzz_' "$log" | head -5 >&2 || true
        status=1
    fi
done
exit $status
