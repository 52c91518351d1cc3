#!/usr/bin/env bash
# make package: the Debian package holds the daemon, the tools, the manual
# pages and the unit, and lintian (where installed) finds no error in it.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/velld_*.deb)
info=$(dpkg-deb -I "$deb")
grep -q '^ Package: velld$' <<<"$info"
grep -q '^ Depends: .*libc6' <<<"$info"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/sbin/velld ./usr/share/man/man8/velld.8.gz ./usr/share/doc/velld/copyright ./usr/share/doc/velld/device.conf.example \
         ./usr/include/velld/glue.h; do
    if ! grep -q " $f\$" <<<"$contents"; then
        echo "package lacks $f"
        exit 1
    fi
done
grep -q 'systemd/system/velld@.service$' <<<"$contents" || { echo "package lacks the unit"; exit 1; }
if command -v lintian >/dev/null 2>&1; then
    # Errors fail the test; warnings are shown.
    out=$(lintian --no-tag-display-limit "$deb" 2>&1 || true)
    echo "$out"
    if grep -q '^E:' <<<"$out"; then
        exit 1
    fi
fi
echo "package $(basename "$deb") complete"
