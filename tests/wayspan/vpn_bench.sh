#!/usr/bin/env bash
# Benchmark of the VPN in a lab of its own (pc with its Wi-Fi link up, as in the whole lab),
# through the real daemon and its API:
#   - the time from POST /wayspan/on to the first packet through the tunnel (pings 10 ms apart
#     from pc to the console's tunnel address), over N runs (default 20): p50 and p95; then the
#     same in the relay case (both sides behind port-randomising NATs, TURN on the console's
#     side only);
#   - TCP throughput through the tunnel against wireguard-go alone between the same namespaces
#     (pc and the console, over the same NAT), with iperf3 in the same run, alternating, R runs
#     of each (default 5).
# Usage: tests/wayspan/vpn_bench.sh path/to/daemon [N] [SECONDS of each iperf3 run] [R]
# With VPN_RELAY_SOAK=SECONDS it only holds one relayed session that long, pinging every second,
# and prints the pings lost (the relay's allocation refreshes and channel re-binds fall inside).
set -uo pipefail
source "$(dirname "$0")/vpnlib.sh"
n=${2:-20}
secs=${3:-5}
rounds=${4:-5}
vpn_signin_and_add
lab_service iperfcon vcon iperf3 -s

# percentile P FILE: the P-th percentile (nearest rank) of the numbers in FILE.
percentile() {
  sort -n "$2" | awk -v p="$1" '{v[NR] = $1} END {if (NR == 0) {print "-"; exit}
    r = int((p * NR + 99) / 100); if (r < 1) r = 1; print v[r]}'
}
vpn_off() {
  lab_api POST /wayspan/off "$on_body"
  no_tunnel "off" 10
}

# --- a relayed session held for a while
if [ -n "${VPN_RELAY_SOAK:-}" ]; then
  relay_case on
  lab_api POST /wayspan/on "$on_body"
  [ "$status" = 200 ] || die "soak: /wayspan/on: $status $body"
  lab_exec pc ping -i 1 -w "$VPN_RELAY_SOAK" -n -q 198.18.100.1 >"$tmp/soak" 2>&1
  printf 'relayed session of %s s, a ping a second: %s\n' "$VPN_RELAY_SOAK" \
    "$(grep -E 'packets transmitted' "$tmp/soak")"
  printf 'coturn log lines of allocation refreshes and channel binds: %s\n' \
    "$(grep -ciE 'refresh|channel_?bind' "$run/logs/turnserver.log")"
  vpn_off
  lab_end "VPN relay soak"
fi

# first_packet_runs FILE: N runs of on, first packet, off; the milliseconds into FILE.
first_packet_runs() {
  : >"$1"
  for ((i = 0; i < n; i++)); do
    # Each ping waits 50 ms at most: the gateway answers "unreachable" only once a second (its
    # rate limit of ICMP errors), so a longer wait would measure that.
    lab_exec pc timeout 30 bash -c 'until ping -c 1 -W 0.05 -n -q 198.18.100.1 >/dev/null 2>&1; do
      sleep 0.01; done; date +%s.%N' >"$tmp/first" 2>&1 &
    pinger=$!
    t0=$(date +%s.%N)
    lab_api POST /wayspan/on "$on_body"
    [ "$status" = 200 ] || fail "run $i: /wayspan/on: $status $body"
    wait "$pinger"
    first=$(cat "$tmp/first")
    if [ -n "$first" ]; then
      awk -v a="$t0" -v b="$first" 'BEGIN {printf "%d\n", (b - a) * 1000}' >>"$1"
    else
      fail "run $i: no packet through the tunnel"
    fi
    vpn_off
  done
}
first_packet_runs "$tmp/first-ms"
relay_case on
first_packet_runs "$tmp/relay-ms"
relay_case off

# --- throughput: the service's tunnel, then wireguard-go alone, R times each
# wg finds wireguard-go's interfaces through one folder shared by every namespace: the names are
# the lab's own.
wgp=tvbp$TV_LAB_ID
wgc=tvbc$TV_LAB_ID
raw_up() {
  local kp kc
  kp=$(wg genkey)
  kc=$(wg genkey)
  lab_exec pc wireguard-go "$wgp" >/dev/null 2>&1
  lab_exec vcon wireguard-go "$wgc" >/dev/null 2>&1
  lab_exec pc wg set "$wgp" listen-port 51999 private-key <(echo "$kp") \
    peer "$(echo "$kc" | wg pubkey)" allowed-ips 198.18.101.1/32
  lab_exec vcon wg set "$wgc" private-key <(echo "$kc") peer "$(echo "$kp" | wg pubkey)" \
    allowed-ips 198.18.101.2/32 endpoint 198.18.0.10:51999 persistent-keepalive 1
  lab_exec pc ip addr add 198.18.101.2/24 dev "$wgp"
  lab_exec vcon ip addr add 198.18.101.1/24 dev "$wgc"
  lab_exec pc ip link set "$wgp" up
  lab_exec vcon ip link set "$wgc" up
  lab_exec pc ping -c 1 -W 5 198.18.101.1 >/dev/null || fail "wireguard-go alone: no path"
}
raw_down() {
  lab_exec pc ip link del "$wgp"
  lab_exec vcon ip link del "$wgc"
}
# iperf TARGET: received bits per second of one run.
iperf() {
  lab_exec pc iperf3 -c "$1" -t "$secs" -J | python3 -c 'import json,sys
print(int(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"]))'
}
: >"$tmp/vpn-bps"
: >"$tmp/raw-bps"
for ((i = 0; i < rounds; i++)); do
  lab_api POST /wayspan/on "$on_body"
  if [ "$status" = 200 ]; then
    iperf 198.18.100.1 >>"$tmp/vpn-bps" || fail "iperf3 through the service's tunnel"
  else
    fail "throughput: /wayspan/on: $status $body"
  fi
  vpn_off
  raw_up
  iperf 198.18.101.1 >>"$tmp/raw-bps" || fail "iperf3 through wireguard-go alone"
  raw_down
done

for c in first relay; do
  printf 'time from /wayspan/on to the first packet (%s) over %d runs (%d measured): p50 %s ms, p95 %s ms\n' \
    "$( [ $c = first ] && echo direct || echo relay)" "$n" "$(wc -l <"$tmp/$c-ms")" \
    "$(percentile 50 "$tmp/$c-ms")" "$(percentile 95 "$tmp/$c-ms")"
done
python3 - "$tmp/vpn-bps" "$tmp/raw-bps" <<'PY'
import sys
vpn = [int(x) for x in open(sys.argv[1]).read().split()]
raw = [int(x) for x in open(sys.argv[2]).read().split()]
if vpn and raw:
    v, r = sum(vpn) / len(vpn), sum(raw) / len(raw)
    print(f"throughput: the service's tunnel {v / 1e6:.0f} Mbit/s {[round(x / 1e6) for x in vpn]}, "
          f"wireguard-go alone {r / 1e6:.0f} Mbit/s {[round(x / 1e6) for x in raw]}, ratio {v / r:.3f}")
PY
lab_end "VPN benchmark"
