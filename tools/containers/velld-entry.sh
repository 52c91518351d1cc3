#!/bin/sh
# The entry point of the emulated switch's image: makes the device root (a
# volume at $VELLD_ROOT, /device, so that restarts keep the configuration),
# writes the profile and runs velld as PID 1 of the container.
#
# The profile (etc/velld/device.conf under the device root) is the image's
# default (/usr/share/velld/device.conf), under a mounted
# /etc/velld/device.conf, under DEVICE_<KEY> variables (DEVICE_SYSTEM_NAME=core
# is "system_name = core"). A device root whose profile was written by
# someone else (velld-lab) and that is given neither keeps its own.
#
#   VELLD_WAIT_IF="eth0 p1"  wait up to VELLD_WAIT_SECONDS (30) until these
#                            interfaces are up: whoever wires the container's links
#                            (velld-lab, containerlab) does it after the start
#   VELLD_BRIDGE_PORTS="p1 p2"  make the switch's bridge br0 over these ports
#                            (containerlab, Kubernetes; velld-lab makes its own)
#   VELLD_TIMER              the report interval, seconds (30)
#   DEVICE_IP_PREFIX=198.18.3.  the address from the host name's last number
#                            (a StatefulSet's ordinal N): PREFIX(N+1)/24, and
#                            the serial VL<subnet><N+1>
set -eu
root=${VELLD_ROOT:-/device}
export VELLD_ROOT="$root"
# The container has a network namespace of its own; its PID 1 is velld
# itself, so the namespace check cannot compare with PID 1. The kernel's
# first namespace (a container run with the host's network) is still refused.
export VELLD_NETNS_WAIVE=1
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

mkdir -p "$root/etc/velld" "$root/var/log" "$root/var/run" "$root/usr/bin" "$root/usr/sbin" "$root/mnt" "$root/tmp"
# The device's programs are the image's.
ln -sf /usr/bin/velld-tftp "$root/usr/bin/tftp"
[ -x /usr/sbin/snmpd ] && ln -sf /usr/sbin/snmpd "$root/usr/sbin/snmpd"

given=$(env | grep -c '^DEVICE_' || true)
conf="$root/etc/velld/device.conf"
if [ "$given" -gt 0 ] || [ -s /etc/velld/device.conf ] || [ ! -s "$conf" ]; then
    {
        cat /usr/share/velld/device.conf
        echo "system_name = $(hostname)"
        [ -s /etc/velld/device.conf ] && cat /etc/velld/device.conf
        if [ -n "${DEVICE_IP_PREFIX:-}" ]; then
            n=$(hostname | sed -n 's/.*[^0-9]\([0-9][0-9]*\)$/\1/p')
            n=${n:-0}
            echo "ip = $DEVICE_IP_PREFIX$((n + 1))"
            echo "netmask = 255.255.255.0"
            printf 'serial = VL%03d%03d\n' "$(echo "$DEVICE_IP_PREFIX" | cut -d. -f3)" $((n + 1))
        fi
        env | sed -n 's/^DEVICE_\([A-Z0-9_]*\)=\(.*\)$/\1 = \2/p' | grep -v '^IP_PREFIX ' |
            while IFS= read -r line; do
                key=${line%% = *}
                echo "$(echo "$key" | tr 'A-Z' 'a-z') = ${line#* = }"
            done
    } | awk -F' *= *' '/^[ \t]*#/ || !/=/ { next } { v[$1] = $0; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
                        END { for (i = 1; i <= n; i++) print v[order[i]] }' >"$conf.new"
    mv "$conf.new" "$conf"
fi
[ -s "$root/etc/velld/vell.conf" ] ||
    printf 'enable = 1\ntimer = %s\ndebug = 0\n' "${VELLD_TIMER:-30}" >"$root/etc/velld/vell.conf"

# wait_for up|any IFNAME...: until each interface exists (and is up).
is_up() {
    [ -e "/sys/class/net/$1" ] || return 1
    [ "$2" = any ] || [ $(($(cat "/sys/class/net/$1/flags") & 1)) = 1 ]
}
wait_for() {
    how=$1
    shift
    i=0
    limit=$((${VELLD_WAIT_SECONDS:-30} * 10))
    for ifname in "$@"; do
        while ! is_up "$ifname" "$how"; do
            i=$((i + 1))
            if [ "$i" -gt "$limit" ]; then
                echo "velld-entry: no interface $ifname after ${VELLD_WAIT_SECONDS:-30} s" >&2
                exit 1
            fi
            sleep 0.1
        done
    done
}
# shellcheck disable=SC2086
[ -n "${VELLD_WAIT_IF:-}" ] && wait_for up $VELLD_WAIT_IF
if [ -n "${VELLD_BRIDGE_PORTS:-}" ]; then
    # shellcheck disable=SC2086
    wait_for any $VELLD_BRIDGE_PORTS
    [ -e /sys/class/net/br0 ] || ip link add br0 type bridge
    for p in $VELLD_BRIDGE_PORTS; do
        ip link set "$p" master br0
        ip link set "$p" up
    done
    ip link set br0 up
fi
ip link set lo up 2>/dev/null || true
# velld handles SIGTERM (a clean stop) though it is PID 1.
exec /usr/sbin/velld "$@"
