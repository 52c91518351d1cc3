#!/usr/bin/env bash
# Tests zeb in a real Linux kernel: builds zeb.ko and its two test modules
# against the headers of the installed Debian kernel image, packs them with
# busybox and the listener into an initramfs, boots that kernel under
# qemu-system-x86_64 (KVM when it boots the guest, TCG otherwise) and checks
# the serial console.
#
# Usage: zeb-vm-test.sh [work-parent-dir]
# Temporary files live in a fresh directory under work-parent-dir (default
# $TMPDIR or /tmp) and are removed on every exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
kernel_src=$(cd "$here/../.." && pwd)
parent=${1:-${TMPDIR:-/tmp}}
BUILD_TIMEOUT=${ZEB_VM_BUILD_TIMEOUT:-90}
BOOT_TIMEOUT=${ZEB_VM_BOOT_TIMEOUT:-60}

t0=$(date +%s.%N)
elapsed() { awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
die() { echo "zeb-vm-test: $*" >&2; exit 1; }

# The accelerator. Some machines have a /dev/kvm that opens but runs no
# guest: the boot then prints nothing until the deadline. So KVM gets a
# short deadline for the guest's first console line and, when none comes,
# the same boot runs again under TCG.
#   ZEB_VM_ACCEL=auto (default) | kvm | tcg   auto tries KVM when /dev/kvm is usable
#   ZEB_VM_KVM_PROBE=N   seconds KVM may take to its first console line (20)
#   ZEB_VM_KVM_STALL=1   the KVM try boots a guest that never starts (and is
#                        tried even without /dev/kvm): tests the fallback
ACCEL=${ZEB_VM_ACCEL:-auto}
KVM_PROBE=${ZEB_VM_KVM_PROBE:-20}
case $ACCEL in auto|kvm|tcg) ;; *) die "ZEB_VM_ACCEL must be auto, kvm or tcg, not '$ACCEL'" ;; esac
kvm_usable() { [ -r /dev/kvm ] && [ -w /dev/kvm ]; }

mkdir -p "$parent"
# Directories left by runs that were killed outright.
find "$parent" -maxdepth 1 -name 'zeb-vm.*' -type d -mmin +15 -exec rm -rf {} + 2>/dev/null || true
work=$(mktemp -d "$parent/zeb-vm.XXXXXX")
qpid=
cleanup() {
    if [ -n "$qpid" ]; then kill "$qpid" 2>/dev/null || true; wait "$qpid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# The kernel: the image the linux-image-amd64 package points at, else the
# newest installed image that has headers. Not the running kernel.
kver=
if dep=$(dpkg-query -W -f='${Depends}' linux-image-amd64 2>/dev/null) &&
   [[ $dep =~ linux-image-([^[:space:],]+) ]]; then
    kver=${BASH_REMATCH[1]}
fi
headers() { for d in "/usr/src/linux-headers-$1" "/lib/modules/$1/build"; do
    [ -f "$d/Makefile" ] && { echo "$d"; return 0; }; done; return 1; }
if [ -z "$kver" ] || [ ! -r "/boot/vmlinuz-$kver" ] || ! headers "$kver" >/dev/null; then
    kver=
    for img in $(ls /boot/vmlinuz-* 2>/dev/null | sort -V); do
        v=${img#/boot/vmlinuz-}
        headers "$v" >/dev/null && [ -r "$img" ] && kver=$v
    done
fi
[ -n "$kver" ] || die "no kernel image with matching headers (packages linux-image-amd64, linux-headers-amd64)"
kdir=$(headers "$kver")
vmlinuz=/boot/vmlinuz-$kver
for tool in qemu-system-x86_64 cpio gcc make; do
    command -v "$tool" >/dev/null || die "$tool missing (make deps installs it)"
done
busybox=/bin/busybox
[ -x "$busybox" ] || die "busybox missing (package busybox-static)"
echo "zeb-vm-test: kernel $kver, headers $kdir"

# Modules: zeb, the firmware service stand-in and the test client, in one
# Kbuild directory so that modpost resolves the symbols between them.
kb=$work/kbuild
mkdir -p "$kb"
cp "$kernel_src"/zeb/zeb.c "$kernel_src"/zeb/*.h "$here"/../kmod/*.c "$here"/../kmod/Kbuild "$kb"/
if ! timeout "$BUILD_TIMEOUT" make -s -C "$kdir" M="$kb" modules >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    die "module build failed"
fi
grep -E 'warning|error' "$work/build.log" | grep -v 'Skipping BTF' && die "module build warned"
echo "zeb-vm-test: modules built after $(elapsed) s"

# The listener, static, for the initramfs.
gcc -static -O2 -Wall -Wextra -Wformat=2 -Wshadow -Werror \
    -o "$work/zeb_listen" "$here/zeb_listen.c"

root=$work/root
mkdir -p "$root"/{bin,lib,proc,sys,dev}
cp "$busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
cp "$kb"/zeb.ko "$kb"/zeb_fwsvc.ko "$kb"/zeb_probe.ko "$root/lib/"
cp "$work/zeb_listen" "$root/bin/"
install -m 755 "$here/init" "$root/init"
(cd "$root" && find . | cpio -o -H newc -R 0:0 --quiet) >"$work/initrd.cpio"

console=$work/console.log

# boot <accel> <first-line deadline, 0 for none>: runs the guest to its end.
# Sets qrc (124: no result within BOOT_TIMEOUT; 125: no first line, stalled=1
# when the deadline passed, 0 when qemu ended first), tboot, tresult and tend.
boot() {
    local accel=$1 probe=$2 extra=() first_by
    [ "$accel" = kvm ] && [ "${ZEB_VM_KVM_STALL:-0}" = 1 ] && extra=(-S)
    : >"$console"
    tboot=$(date +%s.%N)
    timeout -k 5 "$BOOT_TIMEOUT" qemu-system-x86_64 \
        -nodefaults -no-reboot -display none -monitor none \
        -accel "$accel" "${extra[@]}" -cpu max -smp 1 -m 256M \
        -kernel "$vmlinuz" -initrd "$work/initrd.cpio" \
        -append "console=ttyS0 loglevel=5 panic=-1 rdinit=/init" \
        -serial "file:$console" 2>"$work/qemu-$accel.err" &
    qpid=$!
    # Note when the listener's result reaches the console.
    tresult=
    local deadline=$((SECONDS + BOOT_TIMEOUT + 10))
    first_by=$((SECONDS + probe))
    qrc= stalled=0
    while kill -0 "$qpid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
        if [ "$probe" -gt 0 ] && [ "$SECONDS" -ge "$first_by" ] && ! grep -q . "$console" 2>/dev/null; then
            kill "$qpid" 2>/dev/null || true
            qrc=125 stalled=1
            break
        fi
        if [ -z "$tresult" ] && grep -q '^zeb-listen: result' "$console" 2>/dev/null; then
            tresult=$(date +%s.%N)
        fi
        sleep 0.1
    done
    local rc=0
    wait "$qpid" || rc=$?
    qpid=
    # A guest that ended before its first line did not boot either.
    if [ -z "$qrc" ]; then
        qrc=$rc
        [ "$probe" -gt 0 ] && [ "$rc" -ne 0 ] && ! grep -q . "$console" && qrc=125
    fi
    tend=$(date +%s.%N)
    [ -n "$tresult" ] || tresult=$tend
}

accel=tcg
if [ "$ACCEL" = kvm ] || { [ "$ACCEL" = auto ] && { kvm_usable || [ "${ZEB_VM_KVM_STALL:-0}" = 1 ]; }; }; then
    accel=kvm
fi
probe=0
[ "$accel" = kvm ] && [ "$ACCEL" = auto ] && probe=$KVM_PROBE
echo "zeb-vm-test: booting with $accel after $(elapsed) s"
boot "$accel" "$probe"
if [ "$accel" = kvm ] && [ "$qrc" -eq 125 ]; then
    why="no console output within ${KVM_PROBE} s"
    [ "$stalled" = 0 ] && why="qemu: $(head -n 1 "$work/qemu-kvm.err")"
    echo "zeb-vm-test: KVM did not boot the guest ($why); booting again with tcg"
    accel=tcg
    boot tcg 0
fi
[ -s "$work/qemu-$accel.err" ] && sed "s/^/zeb-vm-test: qemu: /" "$work/qemu-$accel.err"
tr -d '\r' <"$console" >"$work/console.txt"

fails=()
check() { # check <description> <count wanted, N or N+ for at least N> <fixed string>
    local n
    n=$(grep -cF -- "$3" "$work/console.txt" || true)
    case $2 in
        *+) [ "$n" -ge "${2%+}" ] ;;
        *) [ "$n" -eq "$2" ] ;;
    esac || fails+=("$1: \"$3\" seen $n times, want $2")
}
check "load message at level 2" 1 "Init ZEB Core Driver Module....OK"
check "load refused without mutex" 1+ "semaphore create failed"
check "unload message" 2 "Exit ZEB Core Driver Module....OK"
check "unprivileged listener" 1 "zeb-listen: unprivileged listener refused"
check "first chunk" 2 "state=2 off=0 len=1024 data=ok"
check "second chunk" 2 "state=2 off=1024 len=1024 data=ok"
check "last chunk" 2 "state=3 off=2048 len=452 data=ok"
check "empty descriptor" 1 "state=3 off=0 len=0 data=ok"
check "gathered receive buffer" 1 "zeb-listen: receive buffer 1500 bytes state 3 match"
check "listener verdict" 1 "zeb-listen: PASS"
check "init finished" 1 "zeb-vm: done"
check "no failures reported" 0 "zeb-vm: FAIL"
check "no failures reported" 0 "zeb-listen: FAIL"
for bad in "BUG:" "Oops" "WARNING:" "Call Trace" "Kernel panic"; do
    check "kernel trouble" 0 "$bad"
done
[ "$qrc" -eq 0 ] || fails+=("qemu ($accel) ended with status $qrc (124: no result within ${BOOT_TIMEOUT} s)")

if [ ${#fails[@]} -ne 0 ]; then
    echo "---- serial console ----"
    cat "$work/console.txt"
    echo "------------------------"
    printf 'zeb-vm-test: FAIL %s\n' "${fails[@]}"
    exit 1
fi

grep -E '^zeb-(listen|vm):|ZEB' "$work/console.txt"
span() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
uptime=$(sed -n 's/^zeb-listen: result at uptime \([0-9.]*\) s$/\1/p' "$work/console.txt")
echo "zeb-vm-test: boot to result $(span "$tboot" "$tresult") s from qemu start" \
     "(guest uptime ${uptime} s), qemu $(span "$tboot" "$tend") s, whole test $(elapsed) s"
echo "zeb-vm-test: PASS with $accel"
