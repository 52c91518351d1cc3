#!/usr/bin/env bash
# velld-lab with topology files, end to end: YAML errors that name their
# line; chain, tree and ring labs whose switches (Linux bridges with a real
# velld on each) answer the management station through each other and hear
# each other's reports; VLANs set with vellctl that move ports between
# bridges so that pings follow them; backup and restore through the lab's
# TFTP server; exec, capture (read back by tshark with the dissector),
# inspect in its three formats; status, and a switch that leases its
# address on its bridge from the lab's DHCP server; down after a killed up.
# Every lab carries the test's process id in its name and is removed on
# every exit path.
. "$(dirname "$0")/lab_lib.sh"
src=$2
vellctl="$build/vellctl"
up() { # name, topology file, more options...
    local n=$1 f=$2
    shift 2
    labs+=("$n")
    timeout 120 "$lab" up --name "$n" --topology "$f" "$@"
}
down() { timeout 60 "$lab" down --name "$1" >/dev/null; }
left() { ip netns list | awk '{print $1}' | grep -E "^vlab-$1-"; }
export VELLCTL_USER=admin VELLCTL_PASSWORD=admin

# --- Errors in a topology file name the file and the line. One row per
# case: the line expected, a piece of the message, then the file (\n for
# line breaks).
while IFS='|' read -r line want text; do
    [ -z "$line" ] && continue
    f="$work/bad.yml"
    printf '%b\n' "$text" >"$f"
    n="e$$"
    err=$(timeout 30 "$lab" up --name "$n" --topology "$f" --timer 0 2>&1 >/dev/null)
    rc=$?
    if [ $rc -ne 1 ] || ! grep -qF "$f:$line: " <<<"$err" || ! grep -qF -- "$want" <<<"$err"; then
        echo "FAILED: error '$want' at line $line: exit status $rc, said: $err"
        fail=1
    fi
    check "nothing left by a refused topology ($want)" test -z "$(left "$n")"
done <<'TABLE'
3|unknown key 'knd'|topology:\n  nodes:\n    sw1: {knd: switch}
1|unknown key 'topolgy'|topolgy:\n  nodes: {}
2|unknown key 'link'|topology:\n  link: []\n  nodes: {sw1: {kind: switch}}
4|unknown node sw9|topology:\n  nodes: {sw1: {kind: switch}}\n  links:\n    - endpoints: ["sw1:1", "sw9:1"]
5|port 5 of sw1 (it has ports 1 to 4)|topology:\n  nodes:\n    sw1: {kind: switch, ports: 4}\n  links:\n    - endpoints: ["sw1:5", "sw1:1"]
7|port sw1:1 is used by two links|topology:\n  nodes:\n    sw1: {kind: switch, ports: 4}\n    sw2: {kind: switch}\n  links:\n    - endpoints: ["sw1:1", "sw2:1"]\n    - endpoints: ["sw2:2", "sw1:1"]
5|names no port|topology:\n  nodes:\n    sw1: {kind: switch}\n  links:\n    - endpoints: ["sw1", "sw1:2"]
3|kind 'router'|topology:\n  nodes:\n    r1: {kind: router}
6|unknown key 'stat'|topology:\n  nodes:\n    sw1: {kind: switch}\n    sw2: {kind: switch}\n  links:\n    - {endpoints: ["sw1:1", "sw2:1"], stat: down}
9|closes a loop|topology:\n  nodes:\n    a: {kind: switch}\n    b: {kind: switch}\n    c: {kind: switch}\n  links:\n    - endpoints: ["a:1", "b:1"]\n    - endpoints: ["b:2", "c:1"]\n    - endpoints: ["c:2", "a:2"]
1|management names no host|management: sw1\ntopology:\n  nodes: {sw1: {kind: switch}}
3|profile key ip is the lab's own|topology:\n  nodes:\n    sw1: {kind: switch, profile: {ip: 10.0.0.1}}
4|end of map flow not found|topology:\n  nodes:\n    sw1: {kind: switch
TABLE

# --- Chain, tree and ring: every switch answers a sweep from mgmt, through
# the bridges of the switches between, and a switch at the far end hears
# the others' reports (its neighbour table, on its bridge).
cat >"$work/chain.yml" <<'YAML'
name: chain
topology:
  nodes:
    mgmt: {kind: host}
    sw1: {kind: switch, ports: 4}
    sw2: {kind: switch, ports: 4}
    sw3: {kind: switch, ports: 4}
    sw4: {kind: switch, ports: 4}
  links:
    - endpoints: ["mgmt", "sw1:1"]
    - endpoints: ["sw1:2", "sw2:1"]
    - endpoints: ["sw2:2", "sw3:1"]
    - endpoints: ["sw3:2", "sw4:1"]
YAML
cat >"$work/tree.yml" <<'YAML'
topology:
  nodes:
    root: {kind: switch, ports: 4, profile: {system_name: Core-1}}
    left: {kind: switch, ports: 4}
    right: {kind: switch, ports: 4}
    leaf1: {kind: switch, ports: 2}
    leaf2: {kind: switch, ports: 2}
    mgmt: {kind: host}
  links:
    - endpoints: ["root:1", "left:1"]
    - endpoints: ["root:2", "right:1"]
    - endpoints: ["left:2", "leaf1:1"]
    - endpoints: ["right:2", "leaf2:1"]
    - endpoints: ["mgmt", "root:4"]
YAML
cat >"$work/ring.yml" <<'YAML'
topology:
  nodes:
    sw1: {kind: switch, ports: 4}
    sw2: {kind: switch, ports: 4}
    sw3: {kind: switch, ports: 4}
    sw4: {kind: switch, ports: 4}
    station: {kind: host}
    h1: {kind: host}
  links:
    - endpoints: ["sw1:1", "sw2:1"]
    - endpoints: ["sw2:2", "sw3:1"]
    - endpoints: ["sw3:2", "sw4:1"]
    - endpoints: ["sw4:2", "sw1:2"]
      state: down
    - endpoints: ["station", "sw1:3"]
    - endpoints: ["h1", "sw3:3"]
management: station
YAML
# shape | switches | the far switch's address | the neighbours it must list
while IFS='|' read -r shape count far names; do
    [ -z "$shape" ] && continue
    n="$shape$$"
    out=$(up "$n" "$work/$shape.yml" --timer 1)
    check "$shape: up says $count of $count" grep -q "^$count of $count switches answer" <<<"$out"
    out=$(timeout 30 "$lab" sweep --name "$n")
    check "$shape: sweep $count of $count" grep -qE "^$count of $count answered" <<<"$out"
    sleep 3 # reports every second
    nb=$(timeout 30 "$lab" exec --name "$n" -- "$vellctl" -d "$far" neighbors)
    for name in $names; do
        check "$shape: $far hears $name" grep -q "\"$name\"" <<<"$nb"
    done
    if [ "$shape" = ring ]; then
        # The loop is broken by the link that is down: both its ends are down.
        check "ring: sw4:2 is down" grep -q '^p2@.* DOWN ' <<<"$(ip -n "vlab-$n-sw4" -br link)"
        check "ring: sw1:2 is down" grep -q '^p2@.* DOWN ' <<<"$(ip -n "vlab-$n-sw1" -br link)"
        # A host after the station in the file has a MAC of its own, and
        # reaches the station across the switches.
        macs=$(timeout 30 "$lab" inspect --name "$n" --format csv | awk -F, 'NR > 1 { print $3 }')
        check "ring: every node a MAC of its own" test "$(sort <<<"$macs" | uniq -d)" = ""
        check "ring: h1 reaches the station" timeout 20 "$lab" exec --name "$n" h1 -- ping -c 2 -W 1 198.18.0.254
    fi
    check "$shape: down" down "$n"
    check "$shape: nothing left" test -z "$(left "$n")"
done <<'TABLE'
chain|4|198.18.0.4|sw1 sw2 sw3
tree|5|198.18.0.5|Core-1 left right leaf1
ring|4|198.18.0.3|sw1 sw2 sw4
TABLE

# --- VLANs: the switch moves ports between bridges as vellctl sets them, so
# pings follow the VLANs. h1 to h3 on sw1, h4 behind sw2.
cat >"$work/vlan.yml" <<'YAML'
topology:
  nodes:
    sw1: {kind: switch, ports: 6}
    sw2: {kind: switch, ports: 6}
    h1: {kind: host}
    h2: {kind: host}
    h3: {kind: host}
    h4: {kind: host}
    mgmt: {kind: host}
  links:
    - endpoints: ["h1", "sw1:1"]
    - endpoints: ["h2", "sw1:2"]
    - endpoints: ["h3", "sw1:3"]
    - endpoints: ["mgmt", "sw1:4"]
    - endpoints: ["sw1:5", "sw2:5"]
    - endpoints: ["h4", "sw2:1"]
YAML
n="v$$"
up "$n" "$work/vlan.yml" --timer 0 >/dev/null
check "vlan lab up" test -e "$VELLD_LAB_DIR/$n/lab.json"
pings() { # step; then rows: from to yes|no
    local step=$1 from to want got
    while read -r from to want; do
        [ -z "$from" ] && continue
        if timeout 10 "$lab" exec --name "$n" "$from" -- ping -c 1 -W 1 "$to" >/dev/null 2>&1; then got=yes; else got=no; fi
        # A lost first ping is not yet "no": one more try.
        if [ "$got" != "$want" ] && [ "$want" = yes ]; then
            timeout 10 "$lab" exec --name "$n" "$from" -- ping -c 2 -W 1 "$to" >/dev/null 2>&1 && got=yes
        fi
        check "$step: $from -> $to answered: $want" test "$got" = "$want"
    done
}
# Addresses: sw1 .1, sw2 .2, mgmt .254, h1 .253, h2 .252, h3 .251, h4 .250.
pings "all in VLAN 1" <<'ROWS'
h1 198.18.0.252 yes
h1 198.18.0.251 yes
h1 198.18.0.250 yes
h3 198.18.0.250 yes
ROWS
check "vlan set 10 on ports 1-2" timeout 30 "$lab" exec --name "$n" -- "$vellctl" -d 198.18.0.1 vlan set 10 --untagged 1-2
pings "ports 1-2 in VLAN 10" <<'ROWS'
h1 198.18.0.252 yes
h1 198.18.0.251 no
h2 198.18.0.250 no
h3 198.18.0.250 yes
h3 198.18.0.254 yes
mgmt 198.18.0.1 yes
ROWS
check "vlan set 10 on port 3" timeout 30 "$lab" exec --name "$n" -- "$vellctl" -d 198.18.0.1 vlan set 10 --untagged 3
pings "ports 1-3 in VLAN 10" <<'ROWS'
h1 198.18.0.251 yes
h3 198.18.0.250 no
h3 198.18.0.254 no
ROWS
log="$VELLD_LAB_DIR/$n/sw1/var/log/firmware.log"
check "the firmware journals the port's move" grep -q '^fw_bridge_apply br0 port 3 vlan 10 bridge vlan10$' "$log"
check "vellctl reads VLAN 10 back" grep -qE 'untagged ports +3$' <<<"$(timeout 30 "$lab" exec --name "$n" -- "$vellctl" -d 198.18.0.1 vlan get 10)"
check "vlan lab down" down "$n"

# --- Services and tools on the chain: --tftp backup and restore, exec,
# capture, inspect.
n="s$$"
served="$work/tftp"
mkdir -p "$served"
out=$(up "$n" "$work/chain.yml" --timer 0 --tftp "$served" --dhcp 198.18.0.100,198.18.0.110)
check "up shows the login" grep -q "user admin, password admin" <<<"$out"
check "up names the DHCP range" grep -q "DHCP: 198.18.0.100,198.18.0.110" <<<"$out"
check "up names the TFTP server" grep -q "TFTP server 198.18.0.254" <<<"$out"
x() { timeout 60 "$lab" exec --name "$n" "$@"; }
check "backup of sw3 to the lab's server" x -- "$vellctl" -d 198.18.0.3 backup --server 198.18.0.254 --file sw3.cfg
check "the backup is in the served directory" test -s "$served/sw3.cfg"
check "rename sw3" x -- "$vellctl" -d 198.18.0.3 set name Renamed
check "sw3 renamed" grep -q Renamed <<<"$(timeout 30 "$lab" sweep --name "$n")"
check "restore sw3 from the lab's server" x -- "$vellctl" -d 198.18.0.3 restore --server 198.18.0.254 --file sw3.cfg
named=""
for _ in $(seq 1 20); do
    named=$(timeout 30 "$lab" sweep --name "$n" --timeout 1 | grep ' 198\.18\.0\.3 ')
    grep -q ' sw3 ' <<<"$named" && break
    sleep 0.5
done
check "sw3 has its old name after the restore" grep -q ' sw3 ' <<<"$named"

check "exec in a switch: its bridge has its address" grep -q '^br0 .* 198\.18\.0\.2/24' <<<"$(x sw2 -- ip -br addr)"
check "exec defaults to the management station" grep -q '198\.18\.0\.254/24' <<<"$(x -- ip -br addr)"
x sw1 -- sh -c 'exit 7'
check "exec passes the command's exit status" test $? = 7
timeout 10 "$lab" exec --name "$n" nosuch -- true 2>/dev/null
check "exec on an unknown node fails" test $? = 1
"$lab" exec --name "$n" sw1 >/dev/null 2>&1
check "exec without a command is bad usage" test $? = 2

cap="$work/mgmt.pcapng"
timeout 30 "$lab" capture --name "$n" mgmt -w "$cap" --duration 3 2>/dev/null &
cpid=$!
sleep 1
timeout 30 "$lab" sweep --name "$n" >/dev/null
wait $cpid
check "capture wrote a pcapng file" test -s "$cap"
dis=$(tshark -n -r "$cap" -X "lua_script:$src/tools/wireshark/vell.lua" -Y vell -T fields -e vell.system_name 2>/dev/null)
check "tshark reads the discovery replies with the dissector" grep -q sw4 <<<"$dis"
cap2="$work/sw2p2.pcapng"
timeout 30 "$lab" capture --name "$n" sw2:2 -w "$cap2" --duration 3 2>/dev/null &
cpid=$!
sleep 1
timeout 30 "$lab" sweep --name "$n" >/dev/null
wait $cpid
dis=$(tshark -n -r "$cap2" -X "lua_script:$src/tools/wireshark/vell.lua" -Y vell -T fields -e vell.system_name 2>/dev/null)
check "a port capture sees the replies from behind it" grep -q sw4 <<<"$dis"
check "and not those of the switches before it" bash -c "! grep -qx sw1 <<<'$dis'"
timeout 10 "$lab" capture --name "$n" sw2:4 -w "$work/x.pcapng" --duration 1 >/dev/null 2>&1
check "capture on a port without a link fails" test $? = 1

table=$(timeout 30 "$lab" inspect --name "$n")
check "inspect table: header" grep -qE '^NODE +KIND +MAC +IPv4 +FIRMWARE +STATE +NAMESPACE$' <<<"$table"
check "inspect table: a switch" grep -qE "^sw3 +switch +02:00:c6:12:00:03 +198\.18\.0\.3 +1\.0\.0 +answers +vlab-$n-sw3$" <<<"$table"
check "inspect table: the station" grep -qE "^mgmt +host +02:00:c6:13:00:01 +198\.18\.0\.254 +- +up +vlab-$n-mgmt$" <<<"$table"
check "inspect table: the service" grep -q "service tftp on mgmt (198.18.0.254), pid [0-9]*, running" <<<"$table"
csv=$(timeout 30 "$lab" inspect --name "$n" --format csv)
check "inspect csv: header and 5 rows" test "$(head -1 <<<"$csv"),$(wc -l <<<"$csv")" = "name,kind,mac,ipv4,firmware,state,namespace,6"
check "inspect csv: a switch" grep -qx "sw4,switch,02:00:c6:12:00:04,198.18.0.4,1.0.0,answers,vlab-$n-sw4" <<<"$csv"
timeout 30 "$lab" inspect --name "$n" --format json >"$work/i.json"
check "inspect json" python3 - "$work/i.json" "$n" <<'PY'
import json, sys
j = json.load(open(sys.argv[1])); n = sys.argv[2]
nodes = {x["name"]: x for x in j["nodes"]}
assert set(nodes) == {"mgmt", "sw1", "sw2", "sw3", "sw4"}, nodes
assert nodes["sw2"]["state"] == "answers" and nodes["sw2"]["ipv4"] == "198.18.0.2"
assert nodes["sw2"]["enter"] == "ip netns exec vlab-%s-sw2 bash" % n
link = [l for l in j["links"] if l["name"] == "sw1:2 sw2:1"][0]
assert link["endpoints"][0] == {"node": "sw1", "port": 2, "namespace": "vlab-%s-sw1" % n, "interface": "p2"}, link
assert link["endpoints"][1]["interface"] == "p1" and link["state"] == "up"
assert j["services"][0]["kind"] == "tftp" and j["services"][0]["state"] == "running"
PY
# status: every switch, the address it answers with, and its state.
st=$(timeout 30 "$lab" status --name "$n" --timeout 2)
check "status: 4 of 4 answer" grep -qx "4 of 4 answer" <<<"$st"
check "status: sw2 answers at its address" grep -qE "^2 +vlab-$n-sw2 +198\.18\.0\.2 +02:00:c6:12:00:02 +[0-9]+ +answers$" <<<"$st"
# The switches' settings take effect on their bridges (apply_network = 1):
# sw4 set to DHCP leases an address from the station's dnsmasq on br0.
check "dhcp on for sw4" x -- "$vellctl" --device 02:00:c6:12:00:04 set dhcp on >/dev/null
leased=""
for _ in $(seq 1 40); do
    leased=$(timeout 30 "$lab" status --name "$n" --timeout 1 | awk '$1 == 4 && $NF == "answers" {print $3}')
    case "$leased" in 198.18.0.1[01][0-9]) break ;; esac
    sleep 0.5
done
check "sw4 answers at a leased address ($leased)" grep -qE '^198\.18\.0\.1[01][0-9]$' <<<"$leased"
check "the lease is in dnsmasq's file" grep -q " $leased " "$VELLD_LAB_DIR/$n/dnsmasq.leases"
check "sw4's bridge holds the lease" grep -q "^br0 .* $leased/24" <<<"$(x sw4 -- ip -br addr)"
check "sw3 keeps its address" grep -qE "^3 .* 198\.18\.0\.3 .* answers$" <<<"$(timeout 30 "$lab" status --name "$n" --timeout 1)"
tftpd=$(ip netns pids "vlab-$n-mgmt")
check "down with its services" down "$n"
check "nothing of the services lab left" test -z "$(left "$n")"
for p in $tftpd; do check "the TFTP server $p stopped" test ! -e "/proc/$p"; done

# --dhcp needs a station; a range outside the lab's subnet is refused.
printf 'topology:\n  nodes:\n    sw1: {kind: switch}\n' >"$work/alone.yml"
n="d$$"
labs+=("$n")
timeout 30 "$lab" up --name "$n" --topology "$work/alone.yml" --timer 0 --dhcp 198.18.0.100,198.18.0.110 >/dev/null 2>&1
check "--dhcp without a station is bad usage" test $? = 2
timeout 30 "$lab" up --name "$n" --topology "$work/chain.yml" --timer 0 --dhcp 198.18.7.1,198.18.7.9 >/dev/null 2>&1
check "--dhcp outside 198.18.0.0/24 is refused" test $? = 1
check "nothing left by the refused --dhcp" test -z "$(left "$n")"

# --- A killed up: down removes the namespaces, the daemons and the server.
n="k$$"
{
    echo "topology:"
    echo "  nodes:"
    echo "    mgmt: {kind: host}"
    for i in $(seq 1 40); do echo "    s$i: {kind: switch, ports: 2}"; done
    echo "  links:"
    # The station's link is down: up waits for answers until it is killed.
    echo "    - {endpoints: [mgmt, s1:1], state: down}"
    for i in $(seq 1 39); do echo "    - endpoints: [s$i:2, s$((i + 1)):1]"; done
} >"$work/long.yml"
labs+=("$n")
"$lab" up --name "$n" --topology "$work/long.yml" --timer 0 --tftp "$served" >/dev/null 2>&1 &
upid=$!
# Under load, 40 switches take a while before the station's server starts.
for _ in $(seq 1 300); do
    [ -n "$(ip netns pids "vlab-$n-mgmt" 2>/dev/null)" ] && break
    sleep 0.1
done
kill -9 "$upid"
wait "$upid" 2>/dev/null
# A process, by pid and start time (a pid may be taken again), and whether
# it still runs (a zombie does not).
stamp() { awk '{print $22}' "/proc/$1/stat" 2>/dev/null; }
runs() { # pid start-time
    [ "$(stamp "$1")" = "$2" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]
}
procs=$(for ns in $(left "$n"); do for p in $(ip netns pids "$ns"); do echo "$p $(stamp "$p")"; done; done)
check "the killed up had started processes" test -n "$procs"
check "down after a killed up" down "$n"
check "no namespace of the killed lab left" test -z "$(left "$n")"
while read -r p t; do
    [ -n "$p" ] && check "process $p of the killed lab stopped" bash -c "! { $(declare -f stamp runs); runs $p $t; }"
done <<<"$procs"

[ $fail -eq 0 ] && echo "velld-lab topologies: all checks passed"
exit $fail
