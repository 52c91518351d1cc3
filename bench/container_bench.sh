#!/bin/bash
# A flat lab of N switches on each runtime, namespaces and podman
# containers, on two CPUs (taskset -c 0,1, or CPUS): the time of "up" (until
# every switch answers) and "down", a sweep, and per switch the memory of
# velld, of its SNMP agent and, for containers, of the container's monitor
# (conmon), as Private_Dirty and Rss. Run by hand as root, after make image:
#
#   bench/container_bench.sh [BUILD] [N...]     (default: 50)
#
# Each lab is named "cbench-$$" and taken down on every exit path.
set -u
BUILD=${1:-build}
shift 2>/dev/null || true
SIZES=${*:-50}
LAB_BIN=$(readlink -f "$BUILD/velld-lab")
export VELLD_LAB_DIR=${VELLD_LAB_DIR:-/run/velld-lab-bench}
NAME="cbench-$$"
CPUS=${CPUS:-0,1}
[ "$(id -u)" = 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
[ -x "$LAB_BIN" ] || { echo "no $LAB_BIN: build velld-lab first" >&2; exit 1; }
work=$(mktemp -d)
down() { "$LAB_BIN" down --name "$NAME" >/dev/null 2>&1 || true; }
trap 'down; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

seconds() { # command...: wall time of it, in seconds
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >"$work/out" 2>&1 || { cat "$work/out" >&2; return 1; }
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}

# KiB of a field of smaps_rollup, on average over the pids given.
mean() { # field pid...
    local field=$1 total=0 count=0 pid kib
    shift
    for pid in "$@"; do
        kib=$(awk -v f="$field:" '$1 == f { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null)
        [ -n "$kib" ] || continue
        total=$((total + kib))
        count=$((count + 1))
    done
    [ "$count" -gt 0 ] && echo $((total / count)) || echo "-"
}

printf '%-6s  %-8s  %-7s  %-8s  %-12s  %-20s  %-20s  %-20s\n' N runtime "up (s)" "down (s)" answered \
    "velld PD/Rss KiB" "snmpd PD/Rss KiB" "conmon PD/Rss KiB"
for n in $SIZES; do
    for rt in netns podman; do
        t=$(seconds taskset -c "$CPUS" "$LAB_BIN" up --runtime "$rt" --name "$NAME" --devices "$n" --timer 30) || exit 1
        sleep 3 # the agents start
        ans=$("$LAB_BIN" sweep --name "$NAME" | tail -1 | awk '{ print $1 "/" $3 }')
        mapfile -t V < <(jq -r '.devices[].pid' "$VELLD_LAB_DIR/$NAME/lab.json")
        S=()
        C=()
        for p in "${V[@]}"; do
            for c in $(cat "/proc/$p/task/$p/children" 2>/dev/null); do
                [ "$(cat "/proc/$c/comm")" = snmpd ] && S+=("$c")
            done
            if [ "$rt" = podman ]; then
                # The container's monitor: conmon, the parent of its PID 1.
                C+=("$(awk '{ print $4 }' "/proc/$p/stat")")
            fi
        done
        cm="-"
        [ ${#C[@]} -gt 0 ] && cm="$(mean Private_Dirty "${C[@]}")/$(mean Rss "${C[@]}")"
        sd="-"
        [ ${#S[@]} -gt 0 ] && sd="$(mean Private_Dirty "${S[@]}")/$(mean Rss "${S[@]}")"
        vd="$(mean Private_Dirty "${V[@]}")/$(mean Rss "${V[@]}")"
        d=$(seconds taskset -c "$CPUS" "$LAB_BIN" down --name "$NAME") || exit 1
        printf '%-6s  %-8s  %-7s  %-8s  %-12s  %-20s  %-20s  %-20s\n' "$n" "$rt" "$t" "$d" "$ans" \
            "$vd" "$sd" "$cm"
    done
done
