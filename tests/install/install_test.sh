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
expect usr/share/doc/velld/README.md
expect usr/share/doc/velld/docs/emulated-device.md
expect usr/lib/systemd/system/velld@.service
for tool in vellctl velld-lab velld-tftp velld-shell velld-image; do
    if [ -e "$build/$tool" ]; then
        expect "usr/bin/$tool"
    fi
done
if [ -e "$build/vellctl" ]; then
    expect usr/share/man/man1/vellctl.1.gz
fi

# The Python module, where it is built: in Debian's site directory for the
# prefix /usr, in the interpreter's versioned one for another prefix, and
# importable from there.
if [ -e "$build/python/vell/__init__.py" ]; then
    py=$(sed -n 's/^VELL_PYTHON_EXECUTABLE:[A-Z]*=//p; s/^Python_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt" | head -n1)
    py=${py:-/usr/bin/python3}
    site=usr/lib/python3/dist-packages/vell
    for f in __init__.py __init__.pyi testing.py testing.pyi py.typed; do
        expect "$site/$f"
    done
    if ! ls "$stage/$site"/_vell.*.so >/dev/null 2>&1; then
        echo "missing: /$site/_vell.*.so"
        fail=1
    fi
    if ! PYTHONPATH="$stage/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 "$py" -c \
        "import vell, vell.testing, sys; sys.exit(not vell.__file__.startswith('$stage'))"; then
        echo "the installed module does not import"
        fail=1
    fi
    # Its lab fixture runs the velld-lab installed beside it.
    if [ -e "$build/velld-lab" ] && ! env -u VELLD_LAB PYTHONPATH="$stage/usr/lib/python3/dist-packages" \
        PYTHONDONTWRITEBYTECODE=1 "$py" -c \
        "import vell.testing, sys; sys.exit(vell.testing.find_velld_lab() != '$stage/usr/bin/velld-lab')"; then
        echo "the installed vell.testing does not find the installed velld-lab"
        fail=1
    fi
    local_stage=$stage/local
    DESTDIR=$local_stage cmake --install "$build" --prefix /usr/local --component python >/dev/null
    mm=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    if ! ls "$local_stage"/usr/local/lib/python"$mm"/*-packages/vell/__init__.py >/dev/null 2>&1; then
        echo "missing: the module under /usr/local/lib/python$mm"
        fail=1
    fi
fi

# The dissector, in the folder where this host's tshark looks for global Lua
# plugins (Debian: /usr/lib/<multiarch>/wireshark/plugins), and tshark
# loads it from there. The tshark of the host cannot be pointed at the
# staging directory but by WIRESHARK_PLUGIN_DIR, which it ignores for root:
# as root the check runs tshark as nobody.
lua_dir=""
if command -v tshark >/dev/null 2>&1; then
    lua_dir=$(tshark -G folders 2>/dev/null | awk -F'\t+' '/^Global Lua Plugins:/ {print $2}')
fi
if [ -n "$lua_dir" ] && [ "${lua_dir#/usr/}" != "$lua_dir" ]; then
    expect "${lua_dir#/}/vell.lua"
    as_user=()
    if [ "$(id -u)" = 0 ]; then
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        chmod a+rx "$stage"
    fi
    loaded=$(WIRESHARK_PLUGIN_DIR="$stage$lua_dir" HOME=/nonexistent "${as_user[@]}" tshark -G plugins 2>/dev/null || true)
    if ! grep -qE "^vell\.lua[[:space:]].*[[:space:]]$stage$lua_dir/vell\.lua\$" <<<"$loaded"; then
        echo "tshark does not load the installed dissector from $lua_dir"
        fail=1
    fi
    protocols=$(WIRESHARK_PLUGIN_DIR="$stage$lua_dir" HOME=/nonexistent "${as_user[@]}" tshark -G protocols 2>/dev/null || true)
    if ! grep -qP '^Vell LAN Management Protocol\tVELL\tvell$' <<<"$protocols"; then
        echo "the installed dissector registers no vell protocol"
        fail=1
    fi
elif ! ls "$stage"/usr/lib/*/wireshark/plugins/vell.lua "$stage"/usr/lib/wireshark/plugins/vell.lua >/dev/null 2>&1; then
    echo "missing: the dissector under /usr/lib/.../wireshark/plugins"
    fail=1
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
