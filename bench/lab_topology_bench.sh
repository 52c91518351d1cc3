#!/bin/bash
# Time of "velld-lab up" and "down" for a tree of N switches from a
# topology file (each a bridge over its ports, fan-out 3, the management
# station at the root), and the private memory of each switch's velld,
# beside "up" of a flat lab of N devices, all on two CPUs (taskset -c 0,1,
# or CPUS) to model the 2-core machine. Run by hand as root:
#
#   bench/lab_topology_bench.sh [BUILD] [N...]    (default: 50 100 200)
#
# "up" returns once every switch answers the management station. Each lab
# is named "tbench-$$" and taken down on every exit path.
set -u
BUILD=${1:-build}
shift 2>/dev/null || true
SIZES=${*:-50 100 200}
LAB_BIN=$(readlink -f "$BUILD/velld-lab")
export VELLD_LAB_DIR=${VELLD_LAB_DIR:-/run/velld-lab-bench}
NAME="tbench-$$"
CPUS=${CPUS:-0,1}
[ "$(id -u)" = 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
[ -x "$LAB_BIN" ] || { echo "no $LAB_BIN: build velld-lab first" >&2; exit 1; }
work=$(mktemp -d)
down() { "$LAB_BIN" down --name "$NAME" >/dev/null 2>&1 || true; }
trap 'down; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

tree() { # N: switch i (1-based) hangs off switch (i+1)/3 by its port 1
    local n=$1 i parent slot
    echo "topology:"
    echo "  nodes:"
    echo "    mgmt: {kind: host}"
    for i in $(seq 1 "$n"); do echo "    s$i: {kind: switch, ports: 4}"; done
    echo "  links:"
    echo "    - endpoints: [mgmt, s1:1]"
    for i in $(seq 2 "$n"); do
        parent=$(((i + 1) / 3))
        slot=$(((i + 1) % 3 + 2))
        echo "    - endpoints: [s$parent:$slot, s$i:1]"
    done
}

seconds() { # command...: wall time of it, in seconds
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >"$work/out" 2>&1 || { cat "$work/out" >&2; return 1; }
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}

# Private_Dirty of the lab's velld processes, in KiB, on average.
private_kib() {
    local total=0 count=0 pid kib
    for pid in $(jq -r '.devices[].pid' "$VELLD_LAB_DIR/$NAME/lab.json" 2>/dev/null); do
        kib=$(awk '/^Private_Dirty:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null) || continue
        [ -n "$kib" ] || continue
        total=$((total + kib))
        count=$((count + 1))
    done
    [ "$count" -gt 0 ] && echo $((total / count)) || echo "?"
}

printf '%-6s  %-16s  %-16s  %-20s  %-14s  %s\n' N "topology up (s)" "topology down (s)" "Private_Dirty (KiB)" "flat up (s)" \
    "answered"
for n in $SIZES; do
    tree "$n" >"$work/tree.yml"
    t=$(seconds taskset -c "$CPUS" "$LAB_BIN" up --name "$NAME" --topology "$work/tree.yml" --timer 30)
    ans=$(grep -o '^[0-9]* of [0-9]* switches answer' "$work/out")
    mem=$(private_kib)
    d=$(seconds taskset -c "$CPUS" "$LAB_BIN" down --name "$NAME")
    f=$(seconds taskset -c "$CPUS" "$LAB_BIN" up --name "$NAME" --devices "$n" --timer 30)
    down
    printf '%-6s  %-16.2f  %-16.2f  %-20s  %-14.2f  %s\n' "$n" "$t" "$d" "$mem" "$f" "$ans"
done
