#!/bin/bash
# Stripped sizes of velld: the native build and the MIPS (device) build side
# by side; in the device build the emulated firmware is a shared library of
# its own, where a board has its service libraries.
#
#   bench/size_bench.sh [BUILD=build] [BUILD_MIPS=build-mips]
#
# The MIPS build exists after `make build-mips`.
set -u
BUILD=${1:-build}
BUILD_MIPS=${2:-build-mips}
GOAL=$((512 * 1024))
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# size_of STRIP FILE: bytes of the stripped copy.
size_of() {
    local strip=$1 file=$2
    if [ ! -f "$file" ]; then
        echo "-"
        return
    fi
    "$strip" -o "$tmp/stripped" "$file" 2>/dev/null || { echo "-"; return; }
    stat -c %s "$tmp/stripped"
}

native=$(size_of strip "$BUILD/velld")
mips=$(size_of mips-linux-gnu-strip "$BUILD_MIPS/velld")
mips_fw=$(size_of mips-linux-gnu-strip "$BUILD_MIPS/src/firmware/libvelld_firmware.so")
printf '%-34s %10s bytes  (%s)\n' "velld native stripped" "$native" "$(uname -m)"
printf '%-34s %10s bytes  (mips32 big-endian)\n' "velld MIPS stripped" "$mips"
printf '%-34s %10s bytes  (the emulated firmware)\n' "libvelld_firmware.so MIPS stripped" "$mips_fw"
if [ "$mips" != "-" ]; then
    awk -v a="$mips" -v g="$GOAL" 'BEGIN{printf "%-34s %10.2f (goal <= 1.00: 512 KiB)\n", "velld MIPS / 512 KiB", a / g}'
    echo "figure mips_velld_bytes $mips"
    exports=$(mips-linux-gnu-nm -D --defined-only "$BUILD_MIPS/velld" 2>/dev/null | grep -c ' [TW] ')
    echo "velld MIPS exports $exports functions"
fi
[ "$native" != "-" ] && echo "figure native_velld_bytes $native"
[ "$mips_fw" != "-" ] && echo "figure mips_firmware_bytes $mips_fw"
for f in "$BUILD/velld" "$BUILD_MIPS/velld"; do
    [ -x "$f" ] || continue
    echo "linked against: $f"
    (readelf -d "$f" 2>/dev/null || true) | awk '/NEEDED/{print "  " $NF}'
done
