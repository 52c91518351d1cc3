#!/bin/bash
# Stripped sizes of velld: the native build and the MIPS build side by side.
#
#   bench/size_bench.sh [BUILD=build] [BUILD_MIPS=build-mips]
#
# The MIPS build exists after `make build-mips`.
set -u
BUILD=${1:-build}
BUILD_MIPS=${2:-build-mips}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# size_of STRIP FILE: bytes of the stripped copy, and its text/data/bss.
size_of() {
    local strip=$1 file=$2
    if [ ! -x "$file" ]; then
        echo "-"
        return
    fi
    "$strip" -o "$tmp/velld" "$file" 2>/dev/null || { echo "-"; return; }
    stat -c %s "$tmp/velld"
}

native=$(size_of strip "$BUILD/velld")
mips=$(size_of mips-linux-gnu-strip "$BUILD_MIPS/velld")
printf '%-28s %10s bytes  (%s)\n' "velld native stripped" "$native" "$(uname -m)"
printf '%-28s %10s bytes  (mips32 big-endian)\n' "velld MIPS stripped" "$mips"
if [ "$native" != "-" ] && [ "$mips" != "-" ]; then
    awk -v a="$mips" -v b="$native" 'BEGIN{printf "%-28s %10.2f\n", "ratio MIPS/native", a / b}'
fi
for f in "$BUILD/velld" "$BUILD_MIPS/velld"; do
    [ -x "$f" ] || continue
    echo "linked against: $f"
    (readelf -d "$f" 2>/dev/null || true) | awk '/NEEDED/{print "  " $NF}'
done
