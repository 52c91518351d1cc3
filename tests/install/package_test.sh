#!/usr/bin/env bash
# make package: the Debian package holds the daemon, the tools, the manual
# pages and the unit, and lintian (where installed) finds no error in it.
# With a second argument "python": the package python3-velld holds the
# Python module, which imports from the unpacked package.
set -euo pipefail
build=$1
python=${2:-}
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

# The dissector, where the host's tshark looks for global Lua plugins, and
# tshark loads it from the unpacked package (as nobody: tshark ignores
# WIRESHARK_PLUGIN_DIR for root).
if command -v tshark >/dev/null 2>&1; then
    lua_dir=$(tshark -G folders 2>/dev/null | awk -F'\t+' '/^Global Lua Plugins:/ {print $2}')
    grep -q " \.$lua_dir/vell\.lua\$" <<<"$contents" || { echo "package lacks $lua_dir/vell.lua"; exit 1; }
    dpkg-deb -x "$deb" "$work/root"
    as_user=()
    if [ "$(id -u)" = 0 ]; then
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        chmod a+rx "$work" "$work/root"
    fi
    loaded=$(WIRESHARK_PLUGIN_DIR="$work/root$lua_dir" HOME=/nonexistent "${as_user[@]}" tshark -G plugins 2>/dev/null || true)
    grep -qE "^vell\.lua[[:space:]].*[[:space:]]$work/root$lua_dir/vell\.lua\$" <<<"$loaded" ||
        { echo "tshark does not load the packaged dissector"; exit 1; }
else
    grep -qE ' \./usr/lib/([^/]+/)?wireshark/plugins/vell\.lua$' <<<"$contents" || { echo "package lacks the dissector"; exit 1; }
fi
if command -v lintian >/dev/null 2>&1; then
    # Errors fail the test; warnings are shown.
    out=$(lintian --no-tag-display-limit "$deb" 2>&1 || true)
    echo "$out"
    if grep -q '^E:' <<<"$out"; then
        exit 1
    fi
fi

if [ "$python" = python ]; then
    pydeb=$(ls "$work"/python3-velld_*.deb)
    pyinfo=$(dpkg-deb -I "$pydeb")
    grep -q '^ Package: python3-velld$' <<<"$pyinfo" || { echo "no package python3-velld"; exit 1; }
    grep -q '^ Depends: python3 (>= 3\.[0-9]*), python3 (<< 3\.[0-9]*~).*libc6' <<<"$pyinfo" ||
        { echo "python3-velld depends on no python3 version range: $pyinfo"; exit 1; }
    grep -q '^ Description: Python module of the vell LAN management protocol$' <<<"$pyinfo" ||
        { echo "python3-velld has not its own description"; exit 1; }
    pycontents=$(dpkg-deb -c "$pydeb")
    for f in __init__.py __init__.pyi testing.py testing.pyi py.typed; do
        grep -q " \./usr/lib/python3/dist-packages/vell/$f\$" <<<"$pycontents" || { echo "python3-velld lacks vell/$f"; exit 1; }
    done
    grep -qE ' \./usr/lib/python3/dist-packages/vell/_vell\.cpython-[0-9]+-[^/]*\.so$' <<<"$pycontents" ||
        { echo "python3-velld lacks the compiled module"; exit 1; }
    if grep -q 'usr/lib/python3/dist-packages' <<<"$contents"; then
        echo "the package velld holds the Python module too"
        exit 1
    fi
    dpkg-deb -x "$pydeb" "$work/pyroot"
    PYTHONPATH="$work/pyroot/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c \
        "import vell, vell.testing; assert vell.__file__.startswith('$work/pyroot')" ||
        { echo "the packaged module does not import"; exit 1; }
    if command -v lintian >/dev/null 2>&1; then
        out=$(lintian --no-tag-display-limit "$pydeb" 2>&1 || true)
        echo "$out"
        if grep -q '^E:' <<<"$out"; then
            exit 1
        fi
    fi
    echo "package $(basename "$pydeb") complete"
fi
echo "package $(basename "$deb") complete"
