#!/usr/bin/env bash
# Starts velld@.service for a device in a namespace of its own, where systemd
# runs the machine; skipped (77) elsewhere. Everything it makes is removed on
# every exit path: the namespace, the unit and the device's state directory.
set -u
build=$1
src=$2
if [ ! -d /run/systemd/system ] || ! command -v systemctl >/dev/null 2>&1; then
    echo "systemd is not running on this machine: service unit test skipped"
    exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "needs root: service unit test skipped"
    exit 77
fi

inst="vsvc$$"
unit="velld-test@.service"
cleanup() {
    systemctl stop "velld-test@$inst.service" >/dev/null 2>&1
    rm -f "/run/systemd/system/$unit"
    systemctl daemon-reload >/dev/null 2>&1
    ip netns del "$inst" >/dev/null 2>&1
    rm -rf "/var/lib/velld/$inst"
    rmdir /var/lib/velld 2>/dev/null
}
trap cleanup EXIT

ip netns add "$inst" || exit 1
ip -n "$inst" link add "v$inst" type veth peer name "c$inst" || exit 1
ip -n "$inst" addr add 198.18.0.1/24 dev "v$inst"
ip -n "$inst" link set "v$inst" up
ip -n "$inst" link set "c$inst" up
ip -n "$inst" link set lo up

sed -e "s|@VELLD_SBINDIR@|$build|" -e "s|@VELLD_BINDIR@|$build|" "$src/packaging/velld@.service.in" \
    > "/run/systemd/system/$unit"
systemctl daemon-reload
systemctl start "velld-test@$inst.service" || { systemctl status "velld-test@$inst.service"; exit 1; }
sleep 2
if ! systemctl is-active --quiet "velld-test@$inst.service"; then
    systemctl status "velld-test@$inst.service"
    exit 1
fi
pid=$(systemctl show -p MainPID --value "velld-test@$inst.service")
if ! ip netns pids "$inst" | grep -qx "$pid"; then
    echo "velld (pid $pid) does not run in namespace $inst"
    exit 1
fi
systemctl stop "velld-test@$inst.service"
if kill -0 "$pid" 2>/dev/null; then
    echo "velld (pid $pid) still runs after stop"
    exit 1
fi
echo "service unit started velld in its namespace and stopped it"
exit 0
