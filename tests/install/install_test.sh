#!/usr/bin/env bash
# make install into a staging directory: every file where it belongs, the
# manual pages render without a warning, the unit names the installed paths.
set -euo pipefail
build=$1
src=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
fail=0
expect() {
    if [ ! -e "$stage/$1" ]; then
        echo "missing: /$1"
        fail=1
    fi
}
expect usr/sbin/velld
expect usr/include/velld/glue.h
expect usr/include/velld/vell_client.h
expect usr/share/man/man8/velld.8.gz
expect usr/share/doc/velld/copyright
expect usr/share/doc/velld/changelog.gz
expect usr/share/doc/velld/device.conf.example
expect usr/share/doc/velld/proxy.conf.example
expect usr/lib/systemd/system/velld@.service
for tool in vellctl velld-lab velld-tftp velld-shell; do
    if [ -e "$build/$tool" ]; then
        expect "usr/bin/$tool"
    fi
done
if [ -e "$build/vellctl" ]; then
    expect usr/share/man/man1/vellctl.1.gz
fi

# The daemon in sbin is the one that exports the glue.
exports=$(nm -D --defined-only "$stage/usr/sbin/velld" | awk '$2 == "T" {print $3}')
if ! grep -qx asym_l2_macEntry_add <<<"$exports"; then
    echo "installed velld exports no glue function"
    fail=1
fi

# Manual pages: no groff warning, installed paths filled in.
for page in "$stage"/usr/share/man/man*/*; do
    out=$(zcat "$page" | LC_ALL=C.UTF-8 groff -ww -man -Tutf8 -z 2>&1 || true)
    if [ -n "$out" ]; then
        echo "$page: $out"
        fail=1
    fi
    if zgrep -q '@[A-Z_]*@' "$page"; then
        echo "$page: unsubstituted placeholder"
        fail=1
    fi
done
if ! grep -q '^ExecStart=/usr/sbin/velld$' "$stage/usr/lib/systemd/system/velld@.service"; then
    echo "the unit does not start /usr/sbin/velld"
    fail=1
fi
if ! grep -q '^NetworkNamespacePath=/run/netns/%i$' "$stage/usr/lib/systemd/system/velld@.service"; then
    echo "the unit does not run inside the device's namespace"
    fail=1
fi
[ $fail -eq 0 ] && echo "install tree complete"
exit $fail
