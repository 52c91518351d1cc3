#!/usr/bin/env bash
# velld-lab impair on a chain mgmt - sw1 - sw2, on the mgmt-sw1 link, each
# direction on its own and both: loss loses that share of a thousand
# discoveries (requests lost toward the switches silence both switches at
# once, replies lost on the way back one at a time), corruption of requests
# silences the switches and corruption of replies garbles them, delay
# lengthens the round trip by the delay of each direction set and the
# one-way times of captured frames by the delay of their direction, jitter
# spreads the round trips, rate slows big pings and spreads the frames of
# its direction only; settings of one direction leave the other's alone,
# reset restores the baseline, a setting no mechanism serves is refused,
# usage errors are exact messages, and down after impairments leaves no
# namespace and no vde process. The lab carries the test's process id in
# its name and is taken down on every exit.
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
# discoveries COUNT: COUNT discovery requests from mgmt, one every 3 ms, the
# replies of both switches counted by seq: "requests N replies R partial P
# garbled G" (see discover_count.cpp).
discoveries() {
    timeout 60 ip netns exec "vlab-$n-mgmt" "$build/tests/velld_discover_count" 198.18.0.254 198.18.0.255 "$1" 3 500 |
        head -1
}
field() { awk -v k="$1" '{for (i = 1; i < NF; i++) if ($i == k) print $(i + 1)}'; } # KEY, from a counts line
pct_lost() { awk -v r="$1" -v n="$2" 'BEGIN {printf "%.1f", 100 * (1 - r / n)}'; }
within() { awk -v x="$1" -v lo="$2" -v hi="$3" 'BEGIN {exit !(x >= lo && x <= hi)}'; }
# rows: impair show's JSON rows as "FROM>TO SETTING=VALUE..." (nonzero settings).
rows() {
    impair show --format json | jq -r '.impairments[] | "\(.from)>\(.to)" +
        ([to_entries[] | select((.value | type) == "number" and .value != 0) | " \(.key)=\(.value)"] | join(""))' |
        sort | tr '\n' ';'
}
# captured CMD...: runs CMD while dumpcap records mgmt's eth0 and sw1's
# bridge; then one line a frame, "SIDE TIME SRC KIND SEQ" (SIDE m or s; KIND
# q for a discovery request, r for a reply, e for an echo request, p for an
# echo reply; SEQ the discovery's seq in hex or the echo's sequence number).
# CMD's output goes to $work/cmd.out.
captured() {
    rm -f "$work"/cap-[ms].pcapng
    timeout 30 "$lab" capture --name "$n" mgmt -w "$work/cap-m.pcapng" --duration 5 2>/dev/null &
    local c1=$!
    timeout 30 "$lab" capture --name "$n" sw1 -w "$work/cap-s.pcapng" --duration 5 2>/dev/null &
    local c2=$! i
    for ((i = 0; i < 30; i++)); do
        [ -s "$work/cap-m.pcapng" ] && [ -s "$work/cap-s.pcapng" ] && break
        sleep 0.1
    done
    sleep 0.3
    "$@" >"$work/cmd.out"
    wait "$c1" "$c2"
    for side in m s; do
        tshark -r "$work/cap-$side.pcapng" -Y 'udp.port == 62976 or udp.port == 62992 or icmp' -T fields -e frame.time_epoch -e ip.src \
            -e udp.dstport -e udp.payload -e icmp.type -e icmp.seq 2>/dev/null |
            awk -v s="$side" -F'\t' '$3 == 62976 {print s, $1, $2, "q", substr($4, 5, 4)}
                $3 == 62992 {print s, $1, $2, "r", substr($4, 5, 4)}
                $5 == 8 {print s, $1, $2, "e", $6} $5 == 0 {print s, $1, $2, "p", $6}'
    done
}
# oneway FILE KIND [max]: the median (or the longest) time in ms from one
# side's capture to the other's of the frames of KIND (q and e from mgmt to
# sw1, r and p from sw1 to mgmt; replies and echo replies of sw1 only).
oneway() {
    awk -v k="$2" '$4 == k && (k == "q" || k == "e" || $3 == "198.18.0.1") {t[$1 " " $5] = $2; key[$5] = 1}
        END {for (q in key) if (("m " q) in t && ("s " q) in t) {
                 d = (k == "q" || k == "e") ? t["s " q] - t["m " q] : t["m " q] - t["s " q]; print int(d * 1000 + 0.5)}}' \
        "$1" | sort -n | awk -v m="${3:-median}" '{v[NR] = $1} END {print !NR ? -999 : m == "max" ? v[NR] : v[int((NR + 1) / 2)]}'
}
# span SIDE KIND FILE: ms from the first to the last frame of KIND on SIDE.
span() { awk -v s="$1" -v k="$2" '$1 == s && $4 == k {if (a == "" || $2 < a) a = $2; if ($2 > b) b = $2}
    END {print a == "" ? -1 : int((b - a) * 1000 + 0.5)}' "$3"; }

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

# The counter sees every reply when nothing is impaired.
base=$(discoveries 200)
check "baseline: 400 of 400 replies to 200 requests ($base)" test "$(field replies <<<"$base")" = 400

# --- Loss. A discovery crosses the link twice, its request toward the
# switches and its reply back: 20% loss in one direction loses 20% of the
# discoveries, in both 1 - 0.8^2 = 36% (20% each way: 1 - sqrt(answered)).
# Requests lost on the way to the switches silence both switches at once,
# so no request is answered by one switch only; replies lost on the way back
# go one at a time, so a third of the requests are (2 * 0.8 * 0.2; in both
# directions 0.8 of that). 1000 requests, 2000 discoveries.
count=1000
# loss_case WHAT DIRECTIONS ROWS PARTIAL_MIN PARTIAL_MAX: measures what the
# settings made before it do.
loss_case() {
    local out r partial lost each
    check "$1: show lists ${3//;/ }" test "$(rows)" = "$3"
    check "$1: show names the mechanism of each row" \
        bash -c "timeout 30 '$lab' impair show --name '$n' --format json | jq -e '[.impairments[].mechanisms.loss | length > 0] | all' >/dev/null"
    out=$(discoveries $count)
    r=$(field replies <<<"$out")
    partial=$(field partial <<<"$out")
    lost=$(pct_lost "$r" $((2 * count)))
    each=$lost
    [ "$2" = 2 ] && each=$(awk -v r="$r" -v n=$((2 * count)) 'BEGIN {printf "%.1f", 100 * (1 - sqrt(r / n))}')
    echo "loss 20% $1: $r of $((2 * count)) replies: $lost% of the discoveries lost, $each% in each direction, $partial of $count requests partly answered"
    check "$1: loss in each direction 15-25% (measured $each%)" within "$each" 15 25
    check "$1: $4-$5 requests partly answered (measured $partial)" within "$partial" "$4" "$5"
}
check "impair --loss 20" impair sw1:1 --loss 20
loss_case "both directions" 2 "mgmt>sw1:1 loss_pct=20;sw1:1>mgmt loss_pct=20;" 150 350
check "impair --direction in --loss 0" impair sw1:1 --direction in --loss 0
loss_case "out of sw1:1" 1 "sw1:1>mgmt loss_pct=20;" 200 450
# Named by the other end: out of mgmt is into sw1:1.
check "impair mgmt --direction out --loss 20" impair mgmt --direction out --loss 20
check "impair sw1:1 --direction out --loss 0" impair sw1:1 --direction out --loss 0
loss_case "into sw1:1" 1 "mgmt>sw1:1 loss_pct=20;" 0 10

check "reset" impair reset sw1:1
check "after reset: show lists nothing" test -z "$(rows)"
sweeps 10 1 >"$work/after-loss"
check "after reset: 20 of 20 replies" test "$(answered <"$work/after-loss")" = 20
after=$(discoveries 200)
check "after reset: 400 of 400 replies to 200 requests ($after)" test "$(field replies <<<"$after")" = 400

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
    # One direction at a time, the other's delay cleared: the round trip
    # grows by one delay, and only the frames of the delayed direction take
    # it from one capture to the other (requests q toward sw1, replies r back).
    check "impair --jitter 0" impair sw1:1 --jitter 0
    for case in "out of sw1:1|in|out|sw1:1>mgmt|r|q" "into sw1:1|out|in|mgmt>sw1:1|q|r"; do
        IFS='|' read -r what clear keep row slow fast <<<"$case"
        check "impair --direction $keep --delay 50" impair sw1:1 --direction "$keep" --delay 50
        check "impair --direction $clear --delay 0" impair sw1:1 --direction "$clear" --delay 0
        check "delay $what: show lists $row only" test "$(rows)" = "$row delay_ms=50;"
        sweeps 10 2 >"$work/delay1"
        d_ms=$(median_ms <"$work/delay1")
        grow=$((d_ms - base_ms))
        captured sweeps 5 2 >"$work/frames"
        t_slow=$(oneway "$work/frames" "$slow")
        t_fast=$(oneway "$work/frames" "$fast")
        echo "delay 50 ms $what: round trip $d_ms ms, $grow ms more; one way $t_slow ms ($slow), back $t_fast ms ($fast)"
        check "delay $what: round trip grows by 45-70 ms (measured $grow)" test "$grow" -ge 45 -a "$grow" -le 70
        check "delay $what: the delayed direction takes 45-70 ms (measured $t_slow)" test "$t_slow" -ge 45 -a "$t_slow" -le 70
        check "delay $what: the other direction takes under 15 ms (measured $t_fast)" test "$t_fast" -ge 0 -a "$t_fast" -lt 15
    done
    # Jitter on the delayed direction only.
    check "impair --direction in --jitter 20" impair sw1:1 --direction in --jitter 20
    check "jitter into sw1:1: show lists it on mgmt>sw1:1 only" test "$(rows)" = "mgmt>sw1:1 delay_ms=50 jitter_ms=20;"
    sweeps 10 2 >"$work/jitter1"
    spread=$(awk '$1 == 2 {if (min == "" || $2 < min) min = $2; if ($2 > max) max = $2} END {print max - min}' "$work/jitter1")
    echo "jitter 20 ms into sw1:1: round trips spread over $spread ms"
    check "jitter into sw1:1 spreads the round trips (spread $spread ms)" test "$spread" -ge 5
    check "reset after delay" impair reset
    check "after reset: show lists nothing" test -z "$(rows)"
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
# One direction: the pings slow down all the same, but only the frames of
# the limited direction queue (8 pings sent over 350 ms; each frame takes
# 180 ms at 64 kbit/s). Limited into sw1:1, the echo requests reach sw1's
# bridge spread out and the replies come straight back; limited out of it,
# the requests arrive as sent and the replies queue on their way back (the
# last of them for half a second).
for case in "out of sw1:1|out|sw1:1>mgmt|-le 500|-ge 300" "into sw1:1|in|mgmt>sw1:1|-ge 600|-lt 50"; do
    IFS='|' read -r what dir row spread_is back_is <<<"$case"
    check "impair --direction $dir --rate 64" impair sw1:1 --direction "$dir" --rate 64
    check "rate $what: show lists $row only" test "$(rows)" = "$row rate_kbit=64;"
    captured ping_avg >"$work/frames"
    p1=$(cat "$work/cmd.out")
    s_req=$(span s e "$work/frames")
    t_back=$(oneway "$work/frames" p max)
    echo "rate 64 kbit/s $what: 1400-byte pings ${p1:-?} ms; echo requests reach sw1 over $s_req ms, replies take up to $t_back ms back"
    check "rate $what slows big pings (${p0:-?} -> ${p1:-?} ms)" test "${p1:-0}" -ge $((${p0:-0} + 50))
    check "rate $what: echo requests reach sw1 over $spread_is ms (measured $s_req)" test "$s_req" $spread_is
    check "rate $what: the longest echo reply takes $back_is ms back (measured $t_back)" test "$t_back" $back_is -a "$t_back" -ge 0
    check "reset after rate $what" impair reset
done

# --- Corruption: every frame corrupted, no reply is understood.
check "impair --corrupt 100" impair sw1:1 --corrupt 100
sweeps 3 0.5 >"$work/corrupt"
check "corrupted: no reply" test "$(answered <"$work/corrupt")" = 0
# One direction: requests corrupted on their way to the switches go
# unanswered, replies corrupted on their way back arrive garbled.
check "impair --direction out --corrupt 0" impair sw1:1 --direction out --corrupt 0
check "corrupt into sw1:1: show lists it" test "$(rows)" = "mgmt>sw1:1 corrupt_pct=100;"
out=$(discoveries 50)
echo "corrupt 100% into sw1:1: $out"
check "corrupt into sw1:1: no reply, nothing garbled ($out)" test "$(field replies <<<"$out") $(field garbled <<<"$out")" = "0 0"
check "impair --direction in --corrupt 0" impair sw1:1 --direction in --corrupt 0
check "impair --direction out --corrupt 20" impair sw1:1 --direction out --corrupt 20
check "corrupt out of sw1:1: show lists it" test "$(rows)" = "sw1:1>mgmt corrupt_pct=20;"
out=$(discoveries $count)
r=$(field replies <<<"$out")
g=$(field garbled <<<"$out")
lost=$(pct_lost "$r" $((2 * count)))
echo "corrupt 20% out of sw1:1: $r of $((2 * count)) replies, $g garbled: $lost% of the discoveries lost"
check "corrupt out of sw1:1: 15-25% lost (measured $lost%)" within "$lost" 15 25
check "corrupt out of sw1:1: every lost reply arrives garbled ($r + $g)" test $((r + g)) = $((2 * count))
check "impair --corrupt 20" impair sw1:1 --corrupt 20
out=$(discoveries $count)
r=$(field replies <<<"$out")
g=$(field garbled <<<"$out")
each=$(awk -v r="$r" -v n=$((2 * count)) 'BEGIN {printf "%.1f", 100 * (1 - sqrt(r / n))}')
echo "corrupt 20% both directions: $r of $((2 * count)) replies, $g garbled: $(pct_lost "$r" $((2 * count)))% of the discoveries lost, $each% in each direction"
check "corrupt both directions: 15-25% in each (measured $each%)" within "$each" 15 25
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
# Usage errors: exact messages, exit status 2, nothing changed. One row a
# case: the arguments after impair, the message.
while IFS='|' read -r args want; do
    read -r -a argv <<<"$args"
    got=$(timeout 10 "$lab" impair --name "$n" "${argv[@]}" 2>&1 >/dev/null)
    rc=$?
    check "impair $args: exit 2 (was $rc)" test "$rc" = 2
    check "impair $args: says '$want' (said '$got')" test "$got" = "$want"
done <<'TABLE'
sw1:1 --direction sideways --loss 5|velld-lab: impair: --direction is out, in or both, not 'sideways'
sw1:1 --direction in|velld-lab: impair: --direction needs a setting (--delay, --jitter, --loss, --rate or --corrupt)
reset --direction in|velld-lab: usage: impair LINK [--direction out|in|both] [--delay MS] [--jitter MS] [--loss PCT] [--rate KBIT] [--corrupt PCT] | impair show [--format json] | impair reset [LINK]
TABLE
check "after the usage errors: nothing impaired" test -z "$(rows)"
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
