#!/bin/bash
# The performance goals, each as the median (min, max) of several runs of its
# benchmark, run by hand as root:
#
#   bench/goals.sh [BUILD=build] [BUILD_MIPS=build-mips] [RUNS=3]
#
# SHORT=1 runs the short form of each benchmark (about 4 minutes for 3 runs
# instead of about 9). Every benchmark cleans up after itself; this script
# only collects their "figure NAME VALUE" lines, keeps each run's full output
# in a directory of its own and prints the table.
set -u
BUILD=${1:-build}
BUILD_MIPS=${2:-build-mips}
RUNS=${3:-3}
SHORT=${SHORT:-0}
[ "$(id -u)" = 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
out=$(mktemp -d /tmp/velld-goals.XXXXXX)
trap 'exit 130' INT TERM

short=()
idle_secs=60
if [ "$SHORT" = 1 ]; then
    short=(--short)
    idle_secs=40
fi
for ((i = 1; i <= RUNS; i++)); do
    echo "run $i of $RUNS (load $(cut -d' ' -f1-3 /proc/loadavg))"
    "$BUILD/bench/velld_rtt_bench" "${short[@]}" > "$out/rtt.$i" 2>&1 || echo "  rtt bench failed (see $out/rtt.$i)"
    "$BUILD/bench/velld_throughput_bench" "${short[@]}" > "$out/throughput.$i" 2>&1 ||
        echo "  throughput bench failed (see $out/throughput.$i)"
    bench/lab_bench.sh "$BUILD" idle 50 "$idle_secs" > "$out/idle.$i" 2>&1 || echo "  idle bench failed (see $out/idle.$i)"
done
bench/size_bench.sh "$BUILD" "$BUILD_MIPS" > "$out/size" 2>&1

echo
echo "outputs in $out"
printf '%-36s %10s %10s %10s  %s\n' figure median min max goal
cat "$out"/* | awk '$1 == "figure" { v[$2] = v[$2] " " $3 }
    END {
        n = split("rtt_p50_m0 rtt_p99_m0 rtt_p50_m2 rtt_p99_m2 tput_m0 tput_m2 tput_m1_m0 tput_m2_m0 " \
                  "private_dirty_kib wakeups_per_s idle_cpu_pct mips_velld_bytes mips_firmware_bytes native_velld_bytes", order, " ")
        goal["rtt_p50_m0"] = "<= 2.0"; goal["rtt_p99_m0"] = "<= 2.0"
        goal["tput_m0"] = ">= 0.45"; goal["tput_m2"] = ">= 0.9"
        goal["private_dirty_kib"] = "<= 256"; goal["mips_velld_bytes"] = "<= 524288"
        goal["idle_cpu_pct"] = "< 0.1"
        for (i = 1; i <= n; i++) {
            k = order[i]
            if (!(k in v)) continue
            m = split(substr(v[k], 2), a, " ")
            for (x = 1; x <= m; x++) for (y = x + 1; y <= m; y++) if (a[y] + 0 < a[x] + 0) { t = a[x]; a[x] = a[y]; a[y] = t }
            med = (m % 2) ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
            printf "%-36s %10s %10s %10s  %s\n", k " (" m " runs)", med, a[1], a[m], goal[k]
        }
    }'
