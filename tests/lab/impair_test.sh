#!/usr/bin/env bash
# velld-lab impair on a chain mgmt - sw1 - sw2: loss on the mgmt-sw1 link
# loses that share of discoveries each way (counted in replies to a few
# hundred sweeps), delay lengthens the round trip by twice the delay (once
# each way), jitter spreads it, rate slows big pings, corruption silences
# the switches, reset restores the baseline, a setting no mechanism serves
# is refused, and down after impairments leaves no namespace and no vde
# process. Every setting applies to each direction of the link. The lab
# carries the test's process id in its name and is taken down on every exit.
. "$(dirname "$0")/lab_lib.sh"
n="i$$"
labs+=("$n")
impair() { timeout 30 "$lab" impair --name "$n" "$@"; }
# sweeps COUNT TIMEOUT: one line a sweep, "ANSWERED MS".
sweeps() {
    local i
    for ((i = 0; i < $1; i++)); do
        timeout 10 "$lab" sweep --name "$n" --timeout "$2" 2>/dev/null |
            sed -nE 's/^([0-9]+) of [0-9]+ answered in ([0-9]+) ms$/\1 \2/p'
    done
}
answered() { awk '{s += $1} END {print s + 0}'; }
median_ms() { awk '$1 == 2 {print $2}' | sort -n | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : -1}'; }

cat >"$work/chain.yml" <<'YAML'
topology:
  nodes:
    mgmt: {kind: host}
    sw1: {kind: switch, ports: 4}
    sw2: {kind: switch, ports: 4}
  links:
    - endpoints: ["mgmt", "sw1:1"]
    - endpoints: ["sw1:2", "sw2:1"]
YAML
timeout 120 "$lab" up --name "$n" --topology "$work/chain.yml" --timer 0 >/dev/null || { echo "FAILED: up"; exit 1; }

# Baseline: every sweep answered by both, fast.
sweeps 10 1 >"$work/base"
check "baseline: 20 of 20 replies" test "$(answered <"$work/base")" = 20
base_ms=$(median_ms <"$work/base")
echo "baseline round trip: $base_ms ms"

# --- Loss: 20% each way. A sweep's request crosses the link once and each
# reply once, so a reply arrives with (1 - 0.2)^2 = 64%; the loss each way
# is 1 - sqrt(replies / expected).
check "impair --loss 20" impair sw1:1 --loss 20
impair show --format json >"$work/show.json"
check "show: loss 20 on mgmt sw1:1" jq -e '.impairments[0].link == "mgmt sw1:1" and .impairments[0].loss_pct == 20' \
    "$work/show.json" >/dev/null
check "show: the mechanism serving loss" jq -e '.impairments[0].mechanisms.loss | length > 0' "$work/show.json" >/dev/null
count=300
sweeps $count 0.3 >"$work/loss"
got=$(answered <"$work/loss")
lines=$(wc -l <"$work/loss")
one_way=$(awk -v g="$got" -v n=$((2 * count)) 'BEGIN {printf "%.1f", 100 * (1 - sqrt(g / n))}')
echo "loss 20% each way: $got of $((2 * count)) replies in $lines sweeps: $one_way% lost each way"
check "$count sweeps ran" test "$lines" = "$count"
check "loss each way 15-25% (measured $one_way%)" awk -v x="$one_way" 'BEGIN {exit !(x >= 15 && x <= 25)}'

check "reset" impair reset sw1:1
sweeps 10 1 >"$work/after-loss"
check "after reset: 20 of 20 replies" test "$(answered <"$work/after-loss")" = 20

# --- Delay: 50 ms each way, so the round trip grows by 100 ms (45-70 ms each way).
impair show >"$work/show.txt"
if grep -q netem "$work/show.txt" || impair sw1:1 --delay 50 >"$work/delay.out" 2>&1; then
    sweeps 10 2 >"$work/delay"
    d_ms=$(median_ms <"$work/delay")
    grow=$((d_ms - base_ms))
    echo "delay 50 ms each way: round trip $d_ms ms, $grow ms more than the baseline"
    check "round trip grows by 90-140 ms (measured $grow)" test "$grow" -ge 90 -a "$grow" -le 140
    check "show names the delay's mechanism" bash -c "timeout 30 '$lab' impair show --name '$n' | grep -E 'delay +50 ms +[a-z]'"
    # Jitter: 50 +- 20 ms each way spreads the round trips.
    check "impair --jitter 20" impair sw1:1 --jitter 20
    sweeps 10 2 >"$work/jitter"
    spread=$(awk '$1 == 2 {if (min == "" || $2 < min) min = $2; if ($2 > max) max = $2} END {print max - min}' "$work/jitter")
    echo "jitter 20 ms: round trips spread over $spread ms"
    check "jitter spreads the round trips (spread $spread ms)" test "$spread" -ge 5
    check "reset after delay" impair reset
    sweeps 10 1 >"$work/after-delay"
    a_ms=$(median_ms <"$work/after-delay")
    check "after reset: 20 of 20 replies" test "$(answered <"$work/after-delay")" = 20
    check "after reset: round trip back to the baseline ($a_ms ms)" test "$a_ms" -le $((base_ms + 10))
else
    echo "delay is refused here: $(cat "$work/delay.out")"
fi

# --- Rate: 64 kbit/s each way; 1400-byte pings queue behind each other.
ping_avg() { ip netns exec "vlab-$n-mgmt" ping -n -q -c 8 -i 0.05 -s 1400 -W 3 198.18.0.1 2>/dev/null |
    sed -nE 's|.* = [0-9.]+/([0-9.]+)/.*|\1|p' | cut -d. -f1; }
p0=$(ping_avg)
check "impair --rate 64" impair sw1:1 --rate 64
p1=$(ping_avg)
echo "rate 64 kbit/s: 1400-byte pings ${p0:-?} ms before, ${p1:-?} ms after"
check "rate slows big pings (${p0:-?} -> ${p1:-?} ms)" test "${p1:-0}" -ge $((${p0:-0} + 50))
check "reset after rate" impair reset

# --- Corruption: every frame corrupted, no reply is understood.
check "impair --corrupt 100" impair sw1:1 --corrupt 100
sweeps 3 0.5 >"$work/corrupt"
check "corrupted: no reply" test "$(answered <"$work/corrupt")" = 0
check "reset after corruption" impair reset sw1:1
check "after reset: 6 of 6" test "$(sweeps 3 1 | answered)" = 6

# --- Refusal: without nft, vde and netem, loss and delay have no mechanism.
if ! grep -q netem "$work/show.txt"; then
    mkdir -p "$work/bin"
    for p in ip tc sh; do ln -sf "$(command -v $p)" "$work/bin/$p"; done
    tmo=$(command -v timeout)
    out=$(PATH="$work/bin" "$tmo" 30 "$lab" impair --name "$n" sw1:1 --loss 5 2>&1)
    rc=$?
    check "no mechanism for loss: exit 1 (was $rc)" test "$rc" = 1
    check "no mechanism for loss: says so" grep -q 'loss and corruption need' <<<"$out"
fi
check "impair: bad usage is 2" test "$(timeout 10 "$lab" impair --name "$n" sw1:1 >/dev/null 2>&1; echo $?)" = 2
check "impair: no such link is 1" test "$(impair sw9:1 --loss 1 >/dev/null 2>&1; echo $?)" = 1

# --- down after impairments leaves nothing.
check "impair loss, delay and rate" impair sw1:1 --loss 10 --delay 20 --rate 1000
pids=$(cat "$VELLD_LAB_DIR/$n"/impair/*/*.pid 2>/dev/null)
check "vde processes run" test -n "$pids"
check "down" timeout 60 "$lab" down --name "$n"
for p in $pids; do check "vde process $p is gone" test ! -e "/proc/$p"; done
check "no namespace left" test -z "$(ip netns list | grep -E "^vlab-$n-")"
check "no vde process of the lab" test -z "$(pgrep -f "$VELLD_LAB_DIR/$n/" || true)"
check "no lab directory" test ! -e "$VELLD_LAB_DIR/$n"

[ "$fail" = 0 ] && echo "impair tests passed"
exit "$fail"
