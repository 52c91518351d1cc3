#!/usr/bin/env bash
# velld-lab export: the containerlab topology of a ring and of a flat lab
# holds only fields of containerlab's schema and names every node and link;
# the Kubernetes manifests decode in kubectl without a cluster (and are
# accepted by a dry run where one answers), with a ConfigMap per profile, a
# network per subnet or link and a replica or Pod per switch. Then the ring's
# containerlab file is deployed with podman standing in for containerlab
# (containers with network none, veth pairs, the nodes' exec), and the
# management node's vellctl finds every switch through the switches'
# bridges.
#   export_test.sh BUILD
source "$(dirname "$0")/lab_lib.sh"
src=$(cd "$(dirname "$0")/../.." && pwd)
checker="$src/tests/lab/export_check.py"
export KUBECONFIG="$work/kubeconfig" # no cluster: kubectl must not look for one
: >"$KUBECONFIG"

cat >"$work/ring.yml" <<'YAML'
name: ring
topology:
  nodes:
    sw1: {kind: switch, ports: 4, profile: {system_name: Core-1}}
    sw2: {kind: switch, ports: 4, profile: {model: VS-EDGE}}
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

# --- containerlab
check "export containerlab (ring)" "$lab" export --format containerlab --topology "$work/ring.yml" -o "$work/ring.clab.yml"
check "the ring's file: schema, nodes, links" python3 "$checker" containerlab "$work/ring.clab.yml" \
    sw1,sw2,sw3,mgmt,h1 "sw1:p1=sw2:p1,sw2:p2=sw3:p1,sw3:p2=sw1:p2,mgmt:eth1=sw1:p3,h1:eth1=sw3:p3"
check "the down link is set down" grep -q '"ip link set p2 down"' "$work/ring.clab.yml"
check "its ports stay off the bridges" grep -q 'VELLD_BRIDGE_PORTS: "p1 p3"' "$work/ring.clab.yml"
check "the switch's profile is in its variables" grep -q 'DEVICE_SYSTEM_NAME: "Core-1"' "$work/ring.clab.yml"
check "export containerlab (flat)" "$lab" export --format containerlab --devices 5 --subnets 2 --name flat \
    -o "$work/flat.clab.yml"
check "the flat lab's file: schema, nodes, links" python3 "$checker" containerlab "$work/flat.clab.yml" \
    d1,d2,d3,d4,d5,mgmt,vl-flat-0,vl-flat-1 "d1:eth1=vl-flat-0:d1,d2:eth1=vl-flat-1:d2,mgmt:eth2=vl-flat-1:mgmt1"
check "to standard output as well" test "$("$lab" export --format containerlab --devices 5 --subnets 2 --name flat)" = \
    "$(cat "$work/flat.clab.yml")"

# --- Kubernetes
check "export kubernetes (ring)" "$lab" export --format kubernetes --topology "$work/ring.yml" -o "$work/ring.k8s.yml"
check "export kubernetes (flat, 600 switches)" "$lab" export --format kubernetes --devices 600 --subnets 3 --name big \
    -o "$work/big.k8s.yml"
for f in ring big; do
    check "$f: every object decodes" python3 "$checker" kubernetes "$work/$f.k8s.yml" >"$work/$f.objects"
    check "$f: kubectl reads every object without a cluster" \
        kubectl label --local -f "$work/$f.k8s.yml" -o name checked=1 >"$work/$f.kubectl"
    check "$f: kubectl names as many objects" test "$(wc -l <"$work/$f.kubectl")" = "$(wc -l <"$work/$f.objects")"
    if timeout 10 kubectl version >/dev/null 2>&1; then
        check "$f: a dry run is accepted" kubectl apply --dry-run=client --validate=false -f "$work/$f.k8s.yml"
    fi
done
count() { grep -c "^$2 " "$work/$1.objects"; }
check "ring: a Pod per switch and host" test "$(count ring Pod)" = 5
check "ring: a network per link that is up" test "$(count ring NetworkAttachmentDefinition)" = 4
check "ring: a ConfigMap per profile (sw2 differs)" test "$(count ring ConfigMap)" = 2
check "big: a StatefulSet per subnet" test "$(count big StatefulSet)" = 3
check "big: a replica per switch" \
    test "$(awk '$1 == "StatefulSet" { n += $3 } END { print n }' "$work/big.objects")" = 600
check "big: one ConfigMap" test "$(count big ConfigMap)" = 1
check "big: the station" grep -qx 'Pod big-mgmt' "$work/big.objects"
check "export needs no lab" test ! -e "$VELLD_LAB_DIR/ring"

# --- The ring's containerlab file, deployed with podman for containerlab.
if command -v podman >/dev/null; then
    podman_sh=("$src/tools/containers/podman.sh" "$build")
    image="velld:$(cat "$build/containers/version")"
    if ! "${podman_sh[@]}" image exists "$image"; then
        "$src/tools/containers/make-image.sh" "$build" "${image#velld:}" >/dev/null
    fi
    prefix="vcx$$-"
    before_cleanup() {
        local c
        for c in $("${podman_sh[@]}" ps -a --format '{{.Names}}' | grep "^$prefix"); do
            "${podman_sh[@]}" rm -f -t 0 "$c" >/dev/null 2>&1 || "${podman_sh[@]}" rm -f -t 0 "$c" >/dev/null 2>&1
        done
        for c in $(ip netns list | awk '{print $1}' | grep "^$prefix"); do ip netns del "$c"; done
    }
    check "the deployment's commands" python3 "$checker" deploy "$work/ring.clab.yml" "$prefix" >"$work/deploy.sh"
    check "the ring is deployed" env podman="${podman_sh[*]}" bash -e "$work/deploy.sh"
    found=0
    for _ in $(seq 15); do
        "${podman_sh[@]}" exec -e VELLCTL_USER=admin -e VELLCTL_PASSWORD=admin "${prefix}mgmt" \
            vellctl --timeout 1 discover >"$work/discover" 2>&1 || true
        found=$(grep -cE '198\.18\.0\.[123] ' "$work/discover")
        [ "$found" = 3 ] && break
        sleep 0.5
    done
    check "the management node finds the three switches" test "$found" = 3
    check "the profile of the variables" grep -q 'Core-1' "$work/discover"
    check "sw3 answers through sw2 (its link to sw1 is down)" grep -q '198.18.0.3 ' "$work/discover"
    check "h1 reaches the station" "${podman_sh[@]}" exec "${prefix}h1" ping -c1 -W2 198.18.0.254
fi

[ "$fail" = 0 ] && echo "export: all checks passed"
exit "$fail"
