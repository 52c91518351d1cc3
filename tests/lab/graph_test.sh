#!/usr/bin/env bash
# velld-lab graph on a ring of three switches with one link down and a
# management host: SVG that renders to PNG and names every node and link
# with its ports; dot and mermaid that name them too; a switch whose velld
# is stopped is marked as not answering. The lab carries the test's process
# id in its name and is taken down on every exit path.
. "$(dirname "$0")/lab_lib.sh"
n="g$$"
labs+=("$n")
before_cleanup() { [ -n "${GRAPH_TEST_KEEP:-}" ] && cp -r "$work" "$GRAPH_TEST_KEEP"; }

cat >"$work/ring.yml" <<'YAML'
topology:
  nodes:
    sw1: {kind: switch, ports: 4}
    sw2: {kind: switch, ports: 4}
    sw3: {kind: switch, ports: 4}
    mgmt: {kind: host}
  links:
    - endpoints: ["sw1:1", "sw2:1"]
    - endpoints: ["sw2:2", "sw3:1"]
    - endpoints: ["sw3:2", "sw1:2"]
      state: down
    - endpoints: ["mgmt", "sw1:3"]
YAML
timeout 120 "$lab" up --name "$n" --topology "$work/ring.yml" --timer 1 >/dev/null || { echo "FAILED: up"; exit 1; }
sleep 3 # the switches report every second

check "graph svg" timeout 60 "$lab" graph --name "$n" --format svg -o "$work/ring.svg"
check "svg renders to png" timeout 60 rsvg-convert -o "$work/ring.png" "$work/ring.svg"
check "png is a png" bash -c "head -c 8 '$work/ring.png' | od -An -c | grep -q 'P   N   G'"
timeout 60 "$lab" graph --name "$n" --format dot >"$work/ring.dot" || check "graph dot" false
timeout 60 "$lab" graph --name "$n" --format mermaid >"$work/ring.mmd" || check "graph mermaid" false
check "mermaid is a graph" bash -c "head -1 '$work/ring.mmd' | grep -q '^graph '"
check "dot renders" bash -c "timeout 60 dot -Tsvg '$work/ring.dot' >/dev/null"
for f in ring.svg ring.dot ring.mmd; do
    for node in sw1 sw2 sw3 mgmt; do check "$f names $node" has "$work/$f" "$node"; done
    for link in "sw1:1 sw2:1" "sw2:2 sw3:1" "sw3:2 sw1:2" "mgmt sw1:3"; do
        check "$f names link $link" has "$work/$f" "$link"
    done
    check "$f: every switch answers" bash -c "! grep -q 'no answer' '$work/$f'"
done
check "dot: the down link is dashed" grep -q 'c_sw3 -> c_sw1 .*style=dashed' "$work/ring.dot"
check "mermaid: the down link is dotted" grep -qF 'c_sw3 -.-|"sw3:2 sw1:2 (down)"| c_sw1' "$work/ring.mmd"
check "dot: sw2 hears sw1 and sw3" bash -c "grep -q 'r_sw2 -> r_sw1 ' '$work/ring.dot' && grep -q 'r_sw2 -> r_sw3 ' '$work/ring.dot'"
check "svg: system names reported" has "$work/ring.svg" "system name:"
timeout 60 "$lab" graph --name "$n" --format html -o "$work/ring.html"
check "html embeds the svg" bash -c "grep -q '<svg' '$work/ring.html' && grep -q '</html>' '$work/ring.html'"

# Stop sw3's velld: the graph marks it as not answering.
pid=$(timeout 30 "$lab" inspect --name "$n" --format json >/dev/null; python3 -c '
import json, sys
for n in json.load(open(sys.argv[1]))["nodes"]:
    if n["name"] == "sw3": print(n["pid"])' "$VELLD_LAB_DIR/$n/lab.json")
check "sw3 has a pid" test -n "$pid"
[ -n "$pid" ] && kill "$pid"
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
timeout 60 "$lab" graph --name "$n" --format dot --timeout 1 >"$work/silent.dot"
timeout 60 "$lab" graph --name "$n" --format svg --timeout 1 -o "$work/silent.svg"
timeout 60 "$lab" graph --name "$n" --format mermaid --timeout 1 >"$work/silent.mmd"
check "dot: sw3 is red, no answer" grep -q 'r_sw3 .*no answer.*fontcolor="#cc0000"' "$work/silent.dot"
check "dot: sw1 still answers" bash -c "grep 'r_sw1 ' '$work/silent.dot' | grep -q 'system name'"
check "svg: no answer" has "$work/silent.svg" "no answer"
check "mermaid: sw3 silent" grep -q 'class .*r_sw3.* silent' "$work/silent.mmd"

check "down" timeout 60 "$lab" down --name "$n"
check "nothing left" test -z "$(ip netns list | awk '{print $1}' | grep -E "^vlab-$n-")"
exit $fail
