#!/usr/bin/env bash
# Brings labs of emulated switches up and down. Every namespace the test's
# labs make carries the test's process id in its name; all are removed on
# every exit path.
set -u
build=$1
lab="$build/velld-lab"
export VELLD_LAB_DIR
VELLD_LAB_DIR=$(mktemp -d)
. "$(dirname "${BASH_SOURCE[0]}")/lab_velld.sh"
a="a$$"
b="b$$"
c="c$$"
d="d$$"
cleanup() {
    for n in "$a" "$b" "$c" "$d" "e$$" "x$$"; do "$lab" down --name "$n" >/dev/null 2>&1; done
    for ns in $(ip netns list | awk '{print $1}' | grep -E "^vlab-[abcdex]$$-"); do ip netns del "$ns"; done
    rm -rf "$VELLD_LAB_DIR"
}
trap cleanup EXIT
fail=0
check() { # what, command...
    local what=$1
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        fail=1
    fi
}

# Two labs side by side, each sweeping only its own devices.
check "up a" "$lab" up --devices 3 --subnets 2 --name "$a" --timer 0 >/dev/null
check "up b" "$lab" up --devices 2 --name "$b" --timer 0 >/dev/null
out_a=$("$lab" sweep --name "$a")
out_b=$("$lab" sweep --name "$b")
check "lab a: 3 of 3" grep -qE '^3 of 3 answered in [0-9]+ ms$' <<<"$out_a"
check "lab b: 2 of 2" grep -qE '^2 of 2 answered in [0-9]+ ms$' <<<"$out_b"
check "lab a rows sorted by IPv4" \
    diff <(awk '/^[0-9a-f][0-9a-f]:/ {print $2}' <<<"$out_a") <(printf '198.18.0.1\n198.18.0.2\n198.18.1.1\n')
check "lab a serials" grep -q ' VL000003$' <<<"$out_a"

# A silenced device is reported and swept as silent.
pid=$(ip netns pids "vlab-$a-d2" | head -1)
kill "$pid"
sleep 1
out=$("$lab" sweep --name "$a" --timeout 1)
check "2 of 3 after one device stopped" grep -qE '^2 of 3 answered' <<<"$out"
check "status names the stopped device" grep -qE "vlab-$a-d2 .* stopped$" <<<"$("$lab" status --name "$a" --timeout 1)"

check "down a" "$lab" down --name "$a" >/dev/null
check "down b" "$lab" down --name "$b" >/dev/null
check "nothing of a or b left" test -z "$(ip netns list | grep -E "^vlab-[ab]$$-")"

# A device that restarts is booting for its profile's boot_seconds, then
# answers again.
boot_profile="$VELLD_LAB_DIR/boot.conf"
printf 'boot_seconds = 4\n' >"$boot_profile"
check "up d" "$lab" up --devices 1 --profile "$boot_profile" --name "$d" --timer 0 >/dev/null
check "reboot d1" ip netns exec "vlab-$d-mgmt" env VELLCTL_USER=admin VELLCTL_PASSWORD=admin \
    "$build/vellctl" --device 198.18.0.1 reboot >/dev/null
check "status names the booting device" grep -qE "vlab-$d-d1 .* booting$" <<<"$("$lab" status --name "$d" --timeout 1)"
sleep 4
check "and it answers after the boot" grep -qE "vlab-$d-d1 .* answers$" <<<"$("$lab" status --name "$d" --timeout 2)"
check "down d" "$lab" down --name "$d" >/dev/null

# A topology file names each device's profile and subnet.
topo="$VELLD_LAB_DIR/topo.json"
profile="$VELLD_LAB_DIR/edge.conf"
printf 'model = VS-EDGE\nfirmware = 2.0.1\n' >"$profile"
cat >"$topo" <<JSON
{ "subnets": 2,
  "devices": [
    { "system_name": "core", "model": "VS-CORE", "subnet": 1 },
    { "system_name": "edge-1", "profile": "$profile", "subnet": 0 } ] }
JSON
check "up from topology" "$lab" up --topology "$topo" --name "$c" --timer 0 >/dev/null
out=$("$lab" sweep --name "$c")
check "core on subnet 1" grep -qE '^02:00:c6:12:00:01 +198\.18\.1\.1 +core +VS-CORE ' <<<"$out"
check "edge from its profile" grep -qE '198\.18\.0\.1 +edge-1 +VS-EDGE +2\.0\.1 ' <<<"$out"
check "down c" "$lab" down --name "$c" >/dev/null

# --dhcp: a dnsmasq in the management namespace; a device set to DHCP ends
# up answering at a leased address, and status shows it.
e="e$$"
check "up with --dhcp" "$lab" up --devices 2 --dhcp 198.18.0.100,198.18.0.120 --name "$e" --timer 0 >/dev/null
check "a bad range is refused" bash -c "! '$lab' up --devices 1 --dhcp 198.18.7.1,198.18.7.9 --name x$$ 2>/dev/null"
check "dhcp on" ip netns exec "vlab-$e-mgmt" "$build/vellctl" --user admin --insecure-password admin \
    --device 02:00:c6:12:00:02 set dhcp on >/dev/null
leased=""
for _ in $(seq 1 40); do
    leased=$("$lab" status --name "$e" --timeout 1 | awk '$1 == 2 && $NF == "answers" {print $3}')
    case "$leased" in 198.18.0.1[0-2][0-9]) break ;; esac
    sleep 0.5
done
check "device 2 answers at a leased address ($leased)" grep -qE '^198\.18\.0\.1[0-2][0-9]$' <<<"$leased"
check "the lease is in dnsmasq's file" grep -q " $leased " "$VELLD_LAB_DIR/$e/dnsmasq.leases"
check "device 1 keeps its address" grep -qE '^1 .* 198\.18\.0\.1 .* answers$' <<<"$("$lab" status --name "$e" --timeout 1)"
check "down e" "$lab" down --name "$e" >/dev/null
check "nothing of e left" test -z "$(ip netns list | grep -E "^vlab-$e-")"
check "no dnsmasq of e left" test -z "$(pgrep -f "dnsmasq.*$VELLD_LAB_DIR/$e/" || true)"

# A crash in the middle of up leaves nothing that down cannot remove.
"$lab" up --devices 12 --name "$c" --timer 0 >/dev/null 2>&1 &
upid=$!
sleep 1
kill -9 "$upid"
wait "$upid" 2>/dev/null
check "down after a crashed up" "$lab" down --name "$c" >/dev/null
check "no namespace of the crashed lab left" test -z "$(ip netns list | grep -E "^vlab-$c-")"
check "no velld of the crashed lab left" test -z "$(pgrep -f "VELLD_ROOT=$VELLD_LAB_DIR/$c/" || true)"
check "an unknown lab is an error" bash -c "! '$lab' down --name nosuch$$ 2>/dev/null"

[ $fail -eq 0 ] && echo "velld-lab: all checks passed"
exit $fail
