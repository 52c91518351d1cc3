#!/bin/bash
# Benchmarks over a lab of emulated switches (build/velld-lab), run by hand as
# root:
#
#   bench/lab_bench.sh [BUILD] sweep [N...]     sweep time, answer fraction and
#                                               velld CPU per reply, for N devices
#                                               (default 10 50 100 200)
#   bench/lab_bench.sh [BUILD] idle [N] [SECS]  idle CPU, wake-ups and unique
#                                               memory per device (default 50, 60 s),
#                                               and where one device's memory is
#
# TIMER=S sets the devices' report interval (sweep: 0, idle: 30, the lab's own).
#
# Each lab is named "bench-$$" and lives under a directory of its own; it is
# taken down on every exit path.
set -u
BUILD=${1:-build}
MODE=${2:-sweep}
shift 2 2>/dev/null || shift $#
LAB_BIN=$(readlink -f "$BUILD/velld-lab")
SWEEPS=${SWEEPS:-5}
export VELLD_LAB_DIR=${VELLD_LAB_DIR:-/run/velld-lab-bench}
NAME="bench-$$"

[ "$(id -u)" = 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
[ -x "$LAB_BIN" ] || { echo "no $LAB_BIN: build velld-lab first" >&2; exit 1; }

down() { "$LAB_BIN" down --name "$NAME" >/dev/null 2>&1 || true; }
trap down EXIT
trap 'exit 130' INT TERM

load() { cut -d' ' -f1-3 /proc/loadavg; }

# The daemons' process ids, from the lab's state.
pids() { grep -o '"pid": *[0-9]*' "$VELLD_LAB_DIR/$NAME/lab.json" | grep -o '[0-9]*$'; }

# CPU time of every thread of the given processes, in nanoseconds.
cpu_ns() {
    local sum=0 p f v
    for p in "$@"; do
        for f in /proc/"$p"/task/*/schedstat; do
            read -r v _ < "$f" 2>/dev/null && sum=$((sum + v))
        done
    done
    echo "$sum"
}

# Context switches (each one a wake-up of a thread) of the given processes.
switches() {
    local sum=0 p f k v
    for p in "$@"; do
        for f in /proc/"$p"/task/*/status; do
            while read -r k v; do
                case $k in voluntary_ctxt_switches: | nonvoluntary_ctxt_switches:) sum=$((sum + v)) ;; esac
            done < "$f" 2>/dev/null
        done
    done
    echo "$sum"
}

# up N TIMER: a lab of N devices with the given report interval.
up() {
    local n=$1 timer=$2 out
    out=$(timeout 600 "$LAB_BIN" up --devices "$n" --name "$NAME" --timer "$timer" 2>&1) || {
        echo "$out" >&2
        exit 1
    }
    echo "$out" | grep "devices answer"
}

sweep_bench() {
    local sizes=("$@")
    [ ${#sizes[@]} -gt 0 ] || sizes=(10 50 100 200)
    # No reports by default: every daemon hears every other one's reports,
    # which would blur the CPU taken by the sweeps.
    local timer=${TIMER:-0}
    echo "sweep: $SWEEPS discoveries per lab size, report timer $timer s; load $(load) on $(nproc) cpus"
    printf '%-8s %-14s %-10s %-10s %-10s %-12s %-12s %s\n' devices answered "min ms" "median ms" "max ms" \
        "ms/device" "CPU us/reply" "load"
    local base=""
    for n in "${sizes[@]}"; do
        up "$n" "$timer" > /dev/null
        mapfile -t P < <(pids)
        sleep 2
        local times=() worst=$n c0 c1 t0 t1 got=0 line a ms busy=0 wall=0 idle_rate
        # The daemons' idle rate (ns of CPU per ns), taken off the sweeps' CPU.
        t0=$(date +%s%N)
        c0=$(cpu_ns "${P[@]}")
        sleep 2
        c1=$(cpu_ns "${P[@]}")
        t1=$(date +%s%N)
        idle_rate=$(awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) 'BEGIN{printf "%.9f", c / t}')
        for ((i = 0; i < SWEEPS; i++)); do
            t0=$(date +%s%N)
            c0=$(cpu_ns "${P[@]}")
            line=$("$LAB_BIN" sweep --name "$NAME" --timeout 5 | tail -1)
            c1=$(cpu_ns "${P[@]}")
            t1=$(date +%s%N)
            busy=$((busy + c1 - c0))
            wall=$((wall + t1 - t0))
            # "A of M answered in T ms"
            a=$(echo "$line" | awk '{print $1}')
            ms=$(echo "$line" | awk '{print $6}')
            got=$((got + a))
            [ "$a" -lt "$worst" ] && worst=$a
            times+=("$ms")
            sleep 0.5
        done
        mapfile -t S < <(printf '%s\n' "${times[@]}" | sort -n)
        local med=${S[$((SWEEPS / 2))]}
        printf '%-8s %-14s %-10s %-10s %-10s %-12s %-12s %s\n' "$n" "$worst/$n worst" "${S[0]}" "$med" \
            "${S[$((SWEEPS - 1))]}" "$(awk -v m="$med" -v n="$n" 'BEGIN{printf "%.2f", m/n}')" \
            "$(awk -v c="$busy" -v w="$wall" -v r="$idle_rate" -v g="$got" 'BEGIN{printf "%.1f", g ? (c - r * w)/1000/g : 0}')" "$(load)"
        [ -z "$base" ] && base="$n $med"
        down
    done
    echo "(CPU per reply: all daemons' CPU during the sweeps less their idle rate, over the replies)"
}

# Private_Dirty of one process by kind of mapping, in KiB.
dirty_by_kind() {
    awk -v exe="$(readlink -f "/proc/$1/exe")" '
        /^[0-9a-f]+-[0-9a-f]+ / { path = (NF >= 6) ? $6 : ""; next }
        /^Private_Dirty:/ {
            if (path == exe || (path == "" && prev == exe)) kind = "program (file, bss)"
            else if (path == "[heap]") kind = "heap"
            else if (path == "[stack]") kind = "main stack"
            else if (path ~ /\.so/) kind = "libraries"
            else if (path == "") kind = "anonymous (thread stacks, malloc arenas, library bss)"
            else kind = "other"
            sum[kind] += $2
            next
        }
        /^VmFlags:/ { prev = path }
        END { for (k in sum) if (sum[k]) printf "  %5d KiB  %s\n", sum[k], k }' "/proc/$1/smaps" | sort -rn
}

idle_bench() {
    local n=${1:-50} secs=${2:-60} timer=${TIMER:-30}
    echo "idle: $n devices, report timer $timer s, ${secs} s; load $(load) on $(nproc) cpus"
    up "$n" "$timer"
    mapfile -t P < <(pids)
    sleep 5
    local c0 c1 w0 w1
    c0=$(cpu_ns "${P[@]}")
    w0=$(switches "${P[@]}")
    sleep "$secs"
    c1=$(cpu_ns "${P[@]}")
    w1=$(switches "${P[@]}")
    local pd=0 rss=0 max=0 v p
    for p in "${P[@]}"; do
        v=$(awk '/^Private_Dirty:/{print $2}' /proc/"$p"/smaps_rollup)
        pd=$((pd + v))
        [ "$v" -gt "$max" ] && max=$v
        rss=$((rss + $(awk '/^Rss:/{print $2}' /proc/"$p"/smaps_rollup)))
    done
    awk -v c=$((c1 - c0)) -v w=$((w1 - w0)) -v n="$n" -v s="$secs" -v pd="$pd" -v rss="$rss" -v max="$max" 'BEGIN{
        cpu = c / 1e9 / s / n * 100
        printf "idle CPU per device     %.4f%% of one core (goal < 0.1%%, ratio %.2f)\n", cpu, cpu / 0.1
        printf "wake-ups per device     %.1f per second\n", w / s / n
        printf "Private_Dirty / device  %.0f KiB mean, %d KiB max (goal <= 256 KiB, ratio %.2f)\n", pd / n, max, pd / n / 256
        printf "Rss per device          %.0f KiB mean (shared pages counted in every process)\n", rss / n
        printf "figure idle_cpu_pct %.4f\nfigure wakeups_per_s %.2f\nfigure private_dirty_kib %.1f\n", cpu, w / s / n, pd / n
    }'
    echo "Private_Dirty of the first device by mapping:"
    dirty_by_kind "${P[0]}"
    echo "load $(load)"
}

case $MODE in
sweep) sweep_bench "$@" ;;
idle) idle_bench "$@" ;;
*)
    echo "usage: $0 [BUILD] sweep [N...] | idle [N] [SECS]" >&2
    exit 2
    ;;
esac
