#!/usr/bin/env bash
# A relayed path outlives the lifetimes the server grants: coturn gives the allocation 60 s and
# the channel and permissions 70 s; the relay refreshes the allocation after 10 s and then
# within 90 % of its lifetime, and binds the channel again after 60 s, so datagrams still flow
# both ways through the relay 75 s after the set-up. (Long: about 80 s.)
# Usage: lifetimes_lab_test.sh path/to/peerlink_peer
set -uo pipefail
peer=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
source "$src/lab/testlib.sh"
lab_begin
PEERLINK_NAT_A=random PEERLINK_NAT_B=random \
  COTURN_ARGS="--max-allocate-lifetime=60 --channel-lifetime=70 --permission-lifetime=70" \
  lab_start peerlink
source "$src/lab/peerlink/peerlib.sh"

pl_pair long pla master plb slave --ice "$pl_ice" --traffic-ms 80000 --late-after-ms 75000
for s in A B; do
  grep -qx 'clean fds=ok tasks=ok' "$tmp/long-$s.out" || fail "side $s: $(grep '^clean' "$tmp/long-$s.out")"
  late=$(sed -nE 's/^traffic .* late_pongs=([0-9]+)$/\1/p' "$tmp/long-$s.out")
  [ "${late:-0}" -gt 0 ] || fail "side $s: no answers after 75 s: $(grep -E '^(elected|traffic)' "$tmp/long-$s.out")"
done
grep -q 'turn=1' "$tmp/long-B.out" || fail "the slave did not serve the path through its relay"
log=$run/logs/turnserver.log
grep -qE 'refreshed, realm=<lab.test>, username=<peerlink>, lifetime=60' "$log" ||
  fail "coturn saw no refresh of the allocation"
[ "$(grep -c 'CHANNEL_BIND processed, success' "$log")" -ge 2 ] || fail "coturn saw no second channel binding"

lab_end "peer-link relay past its lifetimes"
