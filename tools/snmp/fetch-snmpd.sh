#!/bin/sh
# Unpacks net-snmp's agent, snmpd, into a cache directory, without
# installing the package (which would start a host service). Its libraries
# come from the libsnmp40 package (tools/deps/check-snmp.txt), which starts
# nothing. Usage: fetch-snmpd.sh <cache-dir>. Prints the snmpd path.
# Several test processes may call it at once: the files are unpacked into a
# directory of their own and moved into place in one rename.
set -eu
dest=${1:?usage: fetch-snmpd.sh <cache-dir>}
agent="$dest/usr/sbin/snmpd"
if [ -x "$agent" ]; then
    echo "$agent"
    exit 0
fi
mkdir -p "$(dirname "$dest")"
work=$(mktemp -d)
stage=$(mktemp -d "$dest.XXXXXX")
trap 'rm -rf "$work" "$stage"' EXIT
cd "$work"
if ! apt-get download snmpd >/dev/null 2>&1; then
    # The package lists may be missing on a fresh machine.
    if [ "$(id -u)" = 0 ]; then
        apt-get update >/dev/null 2>&1 || true
    fi
    apt-get download snmpd >/dev/null
fi
for deb in ./*.deb; do
    dpkg-deb -x "$deb" "$stage"
done
test -x "$stage/usr/sbin/snmpd"
# Only the program is wanted: the package's service files, its host
# configuration and its init script stay out of the cache.
rm -rf "$stage/etc" "$stage/lib"
chmod 755 "$stage"
mv -T "$stage" "$dest" 2>/dev/null || true
test -x "$agent"
echo "$agent"
