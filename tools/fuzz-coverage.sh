#!/usr/bin/env bash
# Replays corpora through a coverage build of a fuzz target and prints the
# source lines they reach in src/engine and src/platform (llvm-cov).
# Usage: tools/fuzz-coverage.sh <coverage build-dir> <target> <corpus dir>...
set -euo pipefail

build=$1
target=$2
shift 2
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/velld-fuzz-cov-XXXXXX")
trap 'rm -rf "$work"' EXIT

dirs=()
for d in "$@"; do
    [ -d "$d" ] && dirs+=("$d")
done
# -runs=0: every corpus input once, nothing new.
LLVM_PROFILE_FILE="$work/%p.profraw" ASAN_OPTIONS=detect_leaks=0 \
    "$build/fuzz_$target" -runs=0 "${dirs[@]}" >"$work/run.log" 2>&1 || {
    tail -20 "$work/run.log" >&2
    exit 1
}
grep -E 'INITED|DONE' "$work/run.log" | tail -1
llvm-profdata merge -sparse "$work"/*.profraw -o "$work/all.profdata"
for dir in src/engine src/platform; do
    echo "== $dir"
    # Columns: file, regions (3), functions (3), lines, missed lines, cover.
    # The rows are picked by name, and the total summed here: a build through
    # ccache with CCACHE_BASEDIR records relative source paths, which the
    # report's own path filter does not match.
    llvm-cov report "$build/fuzz_$target" -instr-profile="$work/all.profdata" |
        sed -e "s|$src/||" -e "s|^\(\.\./\)*||" |
        awk -v dir="$dir/" 'BEGIN { printf "%-40s %7s %7s %8s\n", "file", "lines", "missed", "cover" }
            index($1, dir) == 1 && /\.cpp / { printf "%-40s %7s %7s %8s\n", $1, $8, $9, $10; l += $8; m += $9 }
            END { printf "%-40s %7d %7d %7.2f%%\n", "TOTAL", l, m, l ? 100 * (l - m) / l : 0 }'
done
