#!/usr/bin/env bash
# Builds the OCI image velld:VERSION of one emulated switch from the build
# and Debian's packages, with no base image: the root file system is
# assembled under BUILD/containers/rootfs and imported FROM scratch into the
# project's podman store (tools/containers/podman.sh). Usage:
#   make-image.sh BUILD VERSION [ARCHIVE]
# ARCHIVE, when given, also receives the image as a docker-archive tar
# (for `docker load`).
#
# What is in it: velld (with the emulated firmware), velld-shell, velld-tftp,
# vellctl, busybox (the shell, udhcpc for DHCP and tftp under velld-tftp),
# iproute2's ip (the firmware's address and bridge changes), net-snmp's
# snmpd for the SNMP agent, the default profile,
# the entry point, and exactly the shared libraries these programs load,
# copied from the Debian packages that hold them (unpacked with dpkg-deb by
# tools/fetch-deb.sh, the same versions the build linked against).
set -euo pipefail
build=$(realpath "${1:?usage: make-image.sh BUILD VERSION [ARCHIVE]}")
version=${2:?usage: make-image.sh BUILD VERSION [ARCHIVE]}
archive=${3:-}
src=$(cd "$(dirname "$0")/../.." && pwd)
here="$src/tools/containers"
[ "$(id -u)" = 0 ] || { echo "make-image.sh: run it as root (podman's store is the build's, as root)" >&2; exit 2; }
command -v podman >/dev/null || { echo "make-image.sh: podman is missing (tools/deps/check-containers.txt)" >&2; exit 1; }

cache="$build/containers"
rootfs="$cache/rootfs"
debs="$cache/debs"
rm -rf "$rootfs"
mkdir -p "$rootfs"/{bin,sbin,usr/bin,usr/sbin,usr/share/velld,etc/velld,lib64,device,tmp,var/run}
chmod 1777 "$rootfs/tmp"

# The programs.
install -m 755 "$build/velld" "$rootfs/usr/sbin/velld"
for p in velld-shell velld-tftp vellctl; do
    install -m 755 "$build/$p" "$rootfs/usr/bin/$p"
done
busybox=$("$src/tools/fetch-deb.sh" "$debs/busybox" bin/busybox busybox-static)
install -m 755 "$busybox" "$rootfs/bin/busybox"
for a in $("$rootfs/bin/busybox" --list); do
    [ -e "$rootfs/bin/$a" ] || ln -s busybox "$rootfs/bin/$a"
done
# iproute2's ip: the emulated firmware gives its bridge changes to
# "ip -batch", which busybox's ip does not have.
ip=$("$src/tools/fetch-deb.sh" "$debs/iproute2" bin/ip iproute2)
install -m 755 "$ip" "$rootfs/usr/sbin/ip"
snmpd=$("$src/tools/snmp/fetch-snmpd.sh" "$build/snmpd")
install -m 755 "$snmpd" "$rootfs/usr/sbin/snmpd"
install -m 755 "$here/velld-entry.sh" "$rootfs/usr/sbin/velld-entry"
# The default profile: the example's, without the address (velld-lab and
# the entry point's variables give one).
grep -v -e '^#' -e '^[[:space:]]*$' "$src/examples/device.conf.example" >"$rootfs/usr/share/velld/device.conf"
printf 'snmp_agent = 1\napply_network = 1\n' >>"$rootfs/usr/share/velld/device.conf"
printf 'root:x:0:0:root:/device:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/false\n' >"$rootfs/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$rootfs/etc/group"
: >"$rootfs/etc/resolv.conf"

# The shared libraries: each one a program loads, from the package that
# holds it on this machine, unpacked from that package's .deb.
needed=$(for f in "$rootfs/usr/sbin/velld" "$rootfs/usr/bin/"* "$rootfs/usr/sbin/snmpd" "$rootfs/usr/sbin/ip"; do
    LD_LIBRARY_PATH="$build/snmpd/usr/lib/x86_64-linux-gnu" ldd "$f" 2>/dev/null |
        awk '/=> \// { print $3 } /^[[:space:]]*\/lib64/ { print $1 }'
done | sort -u)
pkgs=$(for l in $needed; do
    r=$(realpath "$l")
    dpkg -S "$r" 2>/dev/null || dpkg -S "$l" 2>/dev/null || dpkg -S "/usr$r" 2>/dev/null || true
done | cut -d: -f1 | sort -u)
[ -n "$pkgs" ] || { echo "make-image.sh: found no package of the libraries" >&2; exit 1; }
# shellcheck disable=SC2086
"$src/tools/fetch-deb.sh" "$debs/libs-$(echo $pkgs | md5sum | cut -c1-12)" usr/share/doc $pkgs >/dev/null
libdir="$debs/libs-$(echo $pkgs | md5sum | cut -c1-12)"
mkdir -p "$rootfs/lib/x86_64-linux-gnu"
for l in $needed; do
    base=$(basename "$l")
    found=$(find "$libdir" -name "$base" \( -type f -o -type l \) | head -1)
    [ -n "$found" ] || { echo "make-image.sh: $base is in none of: $pkgs" >&2; exit 1; }
    if [ "$base" = ld-linux-x86-64.so.2 ]; then
        cp -L "$found" "$rootfs/lib64/$base"
    else
        cp -L "$found" "$rootfs/lib/x86_64-linux-gnu/$base"
    fi
done
strip --strip-unneeded "$rootfs/lib/x86_64-linux-gnu/"* "$rootfs/usr/sbin/velld" "$rootfs/usr/bin/"* \
    "$rootfs/usr/sbin/snmpd" "$rootfs/usr/sbin/ip" 2>/dev/null || true

# Each program starts inside the root file system alone.
chroot "$rootfs" /usr/sbin/velld -h >/dev/null 2>&1 || [ $? -ne 127 ]
for p in /usr/bin/vellctl /usr/bin/velld-shell /usr/bin/velld-tftp; do
    chroot "$rootfs" "$p" --help >/dev/null
done
chroot "$rootfs" /usr/sbin/snmpd -v >/dev/null
chroot "$rootfs" /usr/sbin/ip -V >/dev/null 2>&1

tar --numeric-owner --owner=0 --group=0 -C "$rootfs" -cf "$cache/rootfs.tar" .
podman=("$here/podman.sh" "$build")
"${podman[@]}" rmi -f "velld:$version" >/dev/null 2>&1 || true
"${podman[@]}" import \
    --change 'ENTRYPOINT ["/usr/sbin/velld-entry"]' \
    --change 'ENV VELLD_ROOT=/device' \
    --change 'ENV PATH=/usr/sbin:/usr/bin:/sbin:/bin' \
    --change 'VOLUME /device' \
    --change 'STOPSIGNAL SIGTERM' \
    --change "LABEL org.opencontainers.image.title=velld org.opencontainers.image.version=$version" \
    "$cache/rootfs.tar" "velld:$version" >/dev/null 2>&1
if [ -n "$archive" ]; then
    rm -f "$archive"
    "${podman[@]}" save -q --format docker-archive -o "$archive" "velld:$version" >/dev/null
fi
size=$("${podman[@]}" image inspect --format '{{.Size}}' "velld:$version")
echo "image velld:$version: $((size / 1024)) KiB ($(du -sk "$rootfs" | cut -f1) KiB of files)"
