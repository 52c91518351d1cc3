#!/bin/sh
# Unpacks tftpd-hpa's in.tftpd and its library libwrap0 into a cache
# directory, without installing the package (which would start a host
# service). Usage: fetch-tftpd.sh <cache-dir>. Prints the in.tftpd path.
# Several test processes may call it at once: the files are unpacked into a
# directory of their own and moved into place in one rename.
set -eu
dest=${1:?usage: fetch-tftpd.sh <cache-dir>}
server="$dest/usr/sbin/in.tftpd"
if [ -x "$server" ]; then
    echo "$server"
    exit 0
fi
mkdir -p "$(dirname "$dest")"
work=$(mktemp -d)
stage=$(mktemp -d "$dest.XXXXXX")
trap 'rm -rf "$work" "$stage"' EXIT
cd "$work"
if ! apt-get download tftpd-hpa libwrap0 >/dev/null 2>&1; then
    # The package lists may be missing on a fresh machine.
    if [ "$(id -u)" = 0 ]; then
        apt-get update >/dev/null 2>&1 || true
    fi
    apt-get download tftpd-hpa libwrap0 >/dev/null
fi
for deb in ./*.deb; do
    dpkg-deb -x "$deb" "$stage"
done
test -x "$stage/usr/sbin/in.tftpd"
chmod 755 "$stage"
mv -T "$stage" "$dest" 2>/dev/null || true
test -x "$server"
echo "$server"
