#!/bin/sh
# Unpacks Debian packages into a cache directory without installing them:
# the package of a daemon would start a host service. Usage:
#   fetch-deb.sh <cache-dir> <program> [--drop DIR]... [--keep PATH]
#                [--suite SUITE] <package>...
# <program> is the path inside the packages of the program wanted, printed
# (under the cache) once it is there. --drop leaves a top-level directory of
# the packages out of the cache (service files, host configuration); --keep
# puts only that path of the packages into it (one program of a large
# package). --suite takes the packages from another suite of the machine's
# own Debian mirror (bookworm-backports, say): its package list is kept
# beside the cache, and the machine's apt sources stay as they are.
# Several test processes may call it at once: the files are unpacked into a
# directory of their own and moved into place in one rename.
set -eu
usage='usage: fetch-deb.sh <cache-dir> <program> [--drop DIR]... [--keep PATH] [--suite SUITE] <package>...'
dest=${1:?$usage}
program=${2:?$usage}
shift 2
drop=
keep=
suite=
while :; do
    case "${1:-}" in
    --drop) drop="$drop ${2:?$usage}" ;;
    --keep) keep=${2:?$usage} ;;
    --suite) suite=${2:?$usage} ;;
    *) break ;;
    esac
    shift 2
done
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
case "$dest" in /*) ;; *) dest="$PWD/$dest" ;; esac
wanted="$dest/$program"
if [ -x "$wanted" ]; then
    echo "$wanted"
    exit 0
fi
mkdir -p "$(dirname "$dest")"
work=$(mktemp -d)
stage=$(mktemp -d "$dest.XXXXXX")
trap 'rm -rf "$work" "$stage"' EXIT
apt_opts=
if [ -n "$suite" ]; then
    # The mirror that serves the machine's own release, with the other suite.
    . /etc/os-release
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
        awk -v r="$VERSION_CODENAME" '$2 == r { print $1; exit }')
    [ -n "$mirror" ] || { echo "fetch-deb.sh: no Debian mirror for $VERSION_CODENAME" >&2; exit 1; }
    state="$(dirname "$dest")/apt-$suite"
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/parts"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" >"$state/sources.list"
    apt_opts="-o Dir::Etc::SourceList=$state/sources.list -o Dir::Etc::SourceParts=$state/parts
        -o Dir::State::Lists=$state/lists -o Dir::Cache=$state/cache"
    set -- $(for p in "$@"; do echo "$p/$suite"; done)
    ls "$state/lists/"*_Packages* >/dev/null 2>&1 || apt-get -q $apt_opts update >/dev/null
fi
cd "$work"
# shellcheck disable=SC2086
if ! apt-get $apt_opts download "$@" >/dev/null 2>&1; then
    # The package lists may be missing (or old) on a fresh machine.
    if [ "$(id -u)" = 0 ] || [ -n "$suite" ]; then
        apt-get $apt_opts update >/dev/null 2>&1 || true
    fi
    apt-get $apt_opts download "$@" >/dev/null
fi
for deb in ./*.deb; do
    if [ -n "$keep" ]; then
        dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$stage" "./$keep" 2>/dev/null || true
    else
        dpkg-deb -x "$deb" "$stage"
    fi
done
test -x "$stage/$program"
for d in $drop; do
    rm -rf "${stage:?}/$d"
done
chmod 755 "$stage"
mv -T "$stage" "$dest" 2>/dev/null || true
test -x "$wanted"
echo "$wanted"
