#!/usr/bin/env bash
# The emulated switch as a container: the image built from the build and
# Debian's packages, a lab of SWITCHES (default 50) podman containers swept
# with every one answering and one changed with vellctl, a clean stop on
# SIGTERM, a ring of three container switches that every other command
# (inspect, exec, VLANs, capture, impair, graph) works on as on namespaces,
# a restarted container that keeps its configuration, a replica's profile,
# down leaving no container or namespace behind, also after a killed up, and
# the docker runtime without an engine refused at once.
#   containers_test.sh BUILD [SWITCHES]
# Every namespace and container is the test's own (names with its pid), on
# 198.18.0.0/15, removed on every exit path.
source "$(dirname "$0")/lab_lib.sh"
src=$(cd "$(dirname "$0")/../.." && pwd)
n=${2:-${CONTAINER_SWITCHES:-50}}
command -v podman >/dev/null || { echo "SKIP: podman is missing (tools/deps/check-containers.txt)"; exit 77; }
podman=("$src/tools/containers/podman.sh" "$build")
version=$(cat "$build/containers/version")
image="velld:$version"
solo="vct-solo-$$" station="vct-mgmt-$$"
before_cleanup() {
    "${podman[@]}" rm -f -i -t 0 "$solo" >/dev/null 2>&1 || "${podman[@]}" rm -f -i -t 0 "$solo" >/dev/null 2>&1
    for ns in "$solo" "$station"; do ip netns del "$ns" 2>/dev/null; done
    local c
    for c in $("${podman[@]}" ps -a --format '{{.Names}}' 2>/dev/null | grep -E "^vlab-ct$$-"); do
        "${podman[@]}" rm -f -t 0 "$c" >/dev/null 2>&1 || "${podman[@]}" rm -f -t 0 "$c" >/dev/null 2>&1
    done
}
export VELLCTL_USER=admin VELLCTL_PASSWORD=admin

# --- The image, as make image builds it.
had_cache=0
[ -e /var/lib/containers ] && had_cache=1
archive="$work/velld.tar"
check "the image builds" "$src/tools/containers/make-image.sh" "$build" "$version" "$archive"
size=$("${podman[@]}" image inspect --format '{{.Size}}' "$image")
echo "image $image: $((size / 1024)) KiB"
check "the image is under 25 MiB" test "$size" -lt $((25 * 1024 * 1024))
check "the docker archive is written" test -s "$archive"
tar -tf "$build/containers/rootfs.tar" >"$work/files"
for f in usr/sbin/velld usr/sbin/velld-entry usr/bin/velld-shell usr/bin/velld-tftp usr/bin/vellctl bin/busybox \
    bin/udhcpc usr/sbin/snmpd usr/sbin/ip usr/share/velld/device.conf lib64/ld-linux-x86-64.so.2 \
    lib/x86_64-linux-gnu/libstdc++.so.6 lib/x86_64-linux-gnu/libc.so.6; do
    check "the image holds $f" grep -qx "./$f" "$work/files"
done
check "the entry point is velld-entry" \
    test "$("${podman[@]}" image inspect --format '{{.Config.Entrypoint}}' "$image")" = "[/usr/sbin/velld-entry]"
[ "$had_cache" = 1 ] || check "podman left nothing in /var/lib/containers" test ! -e /var/lib/containers

# --- A lab of n switches, each a container.
labs+=("ct$$")
out="$work/up.out"
start=$(date +%s.%N)
check "up --runtime podman" timeout 240 "$lab" up --runtime podman --devices "$n" --name "ct$$" --timer 0 >"$out"
echo "up of $n containers: $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s"
check "up says all $n answer" has "$out" "$n of $n devices answer"
timeout 30 "$lab" sweep --name "ct$$" >"$work/sweep" 2>&1
check "sweep: every switch answers" has "$work/sweep" "$n of $n answered"
check "a switch is changed with vellctl" timeout 20 "$lab" exec --name "ct$$" -- "$build/vellctl" -d 198.18.0.2 \
    set name Contained-2
timeout 30 "$lab" sweep --name "ct$$" >"$work/sweep2" 2>&1
check "sweep shows the new name" grep -q '198.18.0.2 .*Contained-2' "$work/sweep2"
# The image's SNMP agent (the host's snmpget keeps its state in the test's
# directory).
snmp_name() {
    for _ in $(seq 10); do
        SNMP_PERSISTENT_DIR="$work/snmp" ip netns exec "vlab-ct$$-mgmt" snmpget -v2c -c public -t 1 -r 0 \
            198.18.0.1 1.3.6.1.2.1.1.5.0 2>/dev/null | grep -q '"sw-1"' && return 0
        sleep 0.5
    done
    return 1
}
check "the SNMP agent of a container answers" snmp_name
check "status: every switch answers" timeout 30 "$lab" status --name "ct$$" >"$work/status"
pid=$(jq -r '.devices[0].pid' "$VELLD_LAB_DIR/ct$$/lab.json")
check "the state's pid is velld" test "$(cat "/proc/$pid/comm" 2>/dev/null)" = velld
check "velld is the container's PID 1" \
    test "$("${podman[@]}" exec "vlab-ct$$-d1" cat /proc/1/comm)" = velld
check "inspect lists the switches" timeout 30 "$lab" inspect --name "ct$$" --format csv >"$work/inspect"
check "inspect names the last switch" has "$work/inspect" "d$n,"

# SIGTERM: velld stops at once and cleanly, not by SIGKILL after the grace.
t0=$(date +%s.%N)
check "a switch stops on SIGTERM" "${podman[@]}" stop -t 20 "vlab-ct$$-d3" >/dev/null
took=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
echo "stop: $took s"
check "it stops well within the grace time" awk -v t="$took" 'BEGIN { exit !(t < 10) }'
check "its exit status is 0" test "$("${podman[@]}" inspect --format '{{.State.ExitCode}}' "vlab-ct$$-d3")" = 0
timeout 30 "$lab" status --name "ct$$" >"$work/status2"
check "status sees it stopped" grep -q 'vlab-ct'$$'-d3 .* stopped' "$work/status2"

check "down" timeout 120 "$lab" down --name "ct$$" >/dev/null
check "down leaves no container" test -z "$("${podman[@]}" ps -a --format '{{.Names}}' | grep -E "^vlab-ct$$-")"
check "down leaves no namespace" test -z "$(ip netns list | grep -E "^vlab-ct$$-")"
check "down leaves no lab directory" test ! -e "$VELLD_LAB_DIR/ct$$"
check "the lab made no podman network" test -z "$("${podman[@]}" network ls --format '{{.Name}}' | grep -v '^podman$')"

# --- A topology lab on containers: the other commands work as on namespaces.
cat >"$work/ring.yml" <<'YAML'
topology:
  nodes:
    sw1: {kind: switch, ports: 4, profile: {system_name: Core-1}}
    sw2: {kind: switch, ports: 4}
    sw3: {kind: switch, ports: 4}
    mgmt: {kind: host}
    h1: {kind: host}
  links:
    - endpoints: ["sw1:1", "sw2:1"]
    - endpoints: ["sw2:2", "sw3:1"]
    - endpoints: ["sw3:2", "sw1:2"]
      state: down
    - endpoints: ["mgmt", "sw1:3"]
    - endpoints: ["h1", "sw3:3"]
YAML
labs+=("cr$$")
check "up --runtime podman --topology" timeout 120 "$lab" up --runtime podman --topology "$work/ring.yml" \
    --name "cr$$" --timer 1 >"$work/ring.up"
check "every switch answers the station" has "$work/ring.up" "3 of 3 switches answer the management station"
check "the switches are containers" \
    test "$("${podman[@]}" ps --format '{{.Names}}' | grep -c "^vlab-cr$$-sw")" = 3
timeout 30 "$lab" inspect --name "cr$$" --format csv >"$work/ring.inspect"
check "inspect: sw3 answers" grep -q '^sw3,.*answers' "$work/ring.inspect"
check "exec: h1 reaches the station across the switches" \
    timeout 20 "$lab" exec --name "cr$$" h1 -- ping -c1 -W2 198.18.0.254
check "a VLAN is set on sw3" timeout 20 "$lab" exec --name "cr$$" -- "$build/vellctl" -d 198.18.0.3 \
    vlan set 10 --untagged 3
check "the container's bridges follow it: h1 is cut off" \
    bash -c "! timeout 20 '$lab' exec --name 'cr$$' h1 -- ping -c1 -W2 198.18.0.254"
check "capture on sw2:1" timeout 30 "$lab" capture --name "cr$$" sw2:1 -w "$work/ring.pcapng" --duration 2
check "the capture holds frames" test -s "$work/ring.pcapng"
check "impair the station's link" timeout 30 "$lab" impair --name "cr$$" mgmt --loss 5
check "impair show names it" bash -c "timeout 30 '$lab' impair show --name 'cr$$' | grep -q 'loss .*5%'"
check "graph names every switch" bash -c "timeout 60 '$lab' graph --name 'cr$$' --format mermaid | grep -c 'c_sw[123]\\[' | grep -qx 3"
check "down (topology)" timeout 120 "$lab" down --name "cr$$" >/dev/null
check "no switch container is left" test -z "$("${podman[@]}" ps -a --format '{{.Names}}' | grep -E "^vlab-cr$$-")"
check "no node namespace is left" test -z "$(ip netns list | grep -E "^vlab-cr$$-")"

# --- down after up was killed while its containers were starting.
"$lab" up --runtime podman --devices "$n" --name "ct$$" --timer 0 >/dev/null 2>&1 &
up_pid=$!
for _ in $(seq 200); do
    made=$(grep -c '^container ' "$VELLD_LAB_DIR/ct$$/journal" 2>/dev/null)
    [ "${made:-0}" -ge 2 ] && break
    sleep 0.05
done
sleep 0.3
kill -9 "$up_pid" 2>/dev/null
wait "$up_pid" 2>/dev/null
check "down after a killed up" timeout 120 "$lab" down --name "ct$$" >/dev/null
check "no container is left" test -z "$("${podman[@]}" ps -a --format '{{.Names}}' | grep -E "^vlab-ct$$-")"
check "no namespace is left" test -z "$(ip netns list | grep -E "^vlab-ct$$-")"
# Nor a container half made (its monitor and runc's init waiting for a start
# that never comes): no process names one of the lab's containers.
check "no container process is left" bash -c "! grep -qs 'vlab-ct$$-[d]' /proc/[0-9]*/cmdline"
check "runc keeps no state in /run/runc" test -z "$(ls /run/runc 2>/dev/null)"

# --- One container from the image alone: the profile from its variables,
# the address applied by velld itself, and after a restart the
# configuration on its volume wins over the variables.
ip netns add "$station"
ip -n "$station" link set lo up
vol="$work/solo"
mkdir -p "$vol"
"${podman[@]}" run -d --network none --cap-add NET_ADMIN,NET_RAW --name "$solo" --hostname solo -v "$vol:/device" \
    -e DEVICE_SYSTEM_NAME=Solo -e DEVICE_IP=198.18.0.1 -e DEVICE_NETMASK=255.255.255.0 -e VELLD_WAIT_IF=eth0 \
    "$image" >/dev/null
wire() {
    local p
    p=$("${podman[@]}" inspect --format '{{.State.Pid}}' "$solo")
    ip netns del "$solo" 2>/dev/null
    ip -n "$station" link del "m$$" 2>/dev/null # the old pair, if its namespace is still going
    ip netns attach "$solo" "$p" &&
        ip link add eth0 netns "$solo" type veth peer name "m$$" netns "$station" &&
        { ip -n "$station" addr replace 198.18.0.254/24 dev "m$$"; } &&
        ip -n "$station" link set "m$$" up && ip -n "$solo" link set eth0 up
}
discover() { # text: until a discovery shows it, at most 10 s
    for _ in $(seq 10); do
        ip netns exec "$station" "$build/vellctl" --timeout 1 discover 2>/dev/null | grep -q "$1" && return 0
    done
    return 1
}
check "the lone container is wired" wire
check "it answers with the variables' profile" discover "198.18.0.1 .*Solo"
check "its name is set" ip netns exec "$station" "$build/vellctl" -d 198.18.0.1 set name Kept
"${podman[@]}" stop -t 20 "$solo" >/dev/null
check "it restarts" "${podman[@]}" start "$solo"
check "the restarted container is wired" wire
check "after the restart it keeps its configuration" discover "198.18.0.1 .*Kept"

# --- As a StatefulSet replica runs it: the address and serial from the host
# name's ordinal, the profile from a mounted file (a ConfigMap's).
"${podman[@]}" rm -f -t 0 "$solo" >/dev/null 2>&1
printf 'model = VS-MOUNTED\nsnmp_agent = 0\n' >"$work/profile.conf"
mkdir -p "$work/replica"
"${podman[@]}" run -d --network none --cap-add NET_ADMIN,NET_RAW --name "$solo" --hostname fleet-s1-4 \
    -v "$work/replica:/device" -v "$work/profile.conf:/etc/velld/device.conf:ro" -e DEVICE_IP_PREFIX=198.18.1. \
    -e VELLD_WAIT_IF=eth0 "$image" >/dev/null
check "the replica is wired" wire
ip -n "$station" addr add 198.18.1.254/24 dev "m$$"
check "the replica answers at its ordinal's address, with the mounted profile" \
    discover "198.18.1.5 .*fleet-s1-4 .*VS-MOUNTED .*VL001005"

# --- docker: the client is here, no engine: refused at once, nothing made.
if command -v docker >/dev/null && ! timeout 20 docker version --format '{{.Server.Version}}' >/dev/null 2>&1; then
    rc=0
    timeout 30 "$lab" up --runtime docker --devices 2 --name "ctd$$" >"$work/docker" 2>&1 || rc=$?
    check "docker without an engine: exit status 1" test "$rc" = 1
    check "docker without an engine: says so" has "$work/docker" "docker: no engine answers"
    check "docker without an engine: nothing made" test ! -e "$VELLD_LAB_DIR/ctd$$"
fi

[ "$fail" = 0 ] && echo "containers: all checks passed"
exit "$fail"
