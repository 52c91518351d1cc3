#!/bin/sh
# Unpacks Debian packages into a cache directory without installing them:
# the package of a daemon would start a host service. Usage:
#   fetch-deb.sh <cache-dir> <program> [--drop DIR]... <package>...
# <program> is the path inside the packages of the program wanted, printed
# (under the cache) once it is there. --drop leaves a top-level directory of
# the packages out of the cache (service files, host configuration).
# Several test processes may call it at once: the files are unpacked into a
# directory of their own and moved into place in one rename.
set -eu
usage='usage: fetch-deb.sh <cache-dir> <program> [--drop DIR]... <package>...'
dest=${1:?$usage}
program=${2:?$usage}
shift 2
drop=
while [ "${1:-}" = --drop ]; do
    drop="$drop ${2:?$usage}"
    shift 2
done
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
wanted="$dest/$program"
if [ -x "$wanted" ]; then
    echo "$wanted"
    exit 0
fi
mkdir -p "$(dirname "$dest")"
work=$(mktemp -d)
stage=$(mktemp -d "$dest.XXXXXX")
trap 'rm -rf "$work" "$stage"' EXIT
cd "$work"
if ! apt-get download "$@" >/dev/null 2>&1; then
    # The package lists may be missing on a fresh machine.
    if [ "$(id -u)" = 0 ]; then
        apt-get update >/dev/null 2>&1 || true
    fi
    apt-get download "$@" >/dev/null
fi
for deb in ./*.deb; do
    dpkg-deb -x "$deb" "$stage"
done
test -x "$stage/$program"
for d in $drop; do
    rm -rf "${stage:?}/$d"
done
chmod 755 "$stage"
mv -T "$stage" "$dest" 2>/dev/null || true
test -x "$wanted"
echo "$wanted"
