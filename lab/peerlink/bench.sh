#!/usr/bin/env bash
# Benchmark of peer-link set-ups in a lab of its own: the time from NewPeer to an elected path,
# on each side, over N set-ups (default 50) per case, as p50 and p95:
#   lan    host to host on one LAN (STUN only)
#   nat    both sides behind endpoint-independent NATs (STUN only)
#   relay  both sides behind port-randomising NATs, TURN given to both
#   vpn    the VPN's relay: the same NATs, TURN given to the master (the console) only
# Usage: lab/peerlink/bench.sh [path/to/peerlink_peer] [N]
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
peer=$(realpath "${1:-$src/build/lab/peerlink/peerlink_peer}")
n=${2:-50}
source "$src/lab/testlib.sh"
lab_begin
lab_start peerlink
source "$src/lab/peerlink/peerlib.sh"

# percentile P FILE: the P-th percentile (nearest rank) of the numbers in FILE.
percentile() {
  sort -n "$2" | awk -v p="$1" '{v[NR] = $1} END {if (NR == 0) {print "-"; exit}
    r = int((p * NR + 99) / 100); if (r < 1) r = 1; print v[r]}'
}

run_case() {  # run_case NAME NS_A NS_B ICE
  local name=$1 i s
  : >"$tmp/ms-$name-master"
  : >"$tmp/ms-$name-slave"
  for ((i = 0; i < n; i++)); do
    pl_pair "$name" "$2" master "$3" slave --ice "$4" --timeout-ms 10000
    for s in A B; do
      local role=master
      [ $s = B ] && role=slave
      read -r ms _ <<<"$(pl_elected "$tmp/$name-$s.out")"
      [ -n "${ms:-}" ] && echo "$ms" >>"$tmp/ms-$name-$role"
    done
  done
  for s in master slave; do
    printf '%-6s %-7s %5d/%-3d %7s %7s\n' "$name" "$s" "$(wc -l <"$tmp/ms-$name-$s")" "$n" \
      "$(percentile 50 "$tmp/ms-$name-$s")" "$(percentile 95 "$tmp/ms-$name-$s")" >>"$tmp/table"
  done
}

printf '%-6s %-7s %9s %7s %7s\n' case side elected p50_ms p95_ms >"$tmp/table"
run_case lan pla plc "$pl_ice_stun"
run_case nat pla plb "$pl_ice_stun"
bash "$src/lab/peerlink/nat.sh" a random
bash "$src/lab/peerlink/nat.sh" b random
run_case relay pla plb "$pl_ice"
pl_b_args=(--ice "$pl_ice_stun")
run_case vpn pla plb "$pl_ice"
pl_b_args=()
cat "$tmp/table"
lab_end "peer-link set-up benchmark"
