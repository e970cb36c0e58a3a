#!/usr/bin/env bash
# Sets the address translation of one peer-link NAT of the lab (a, b) or of the console
# simulator's NAT (console, lab/console):
#   nat.sh a|b|console easy     masquerade keeping the source port: one public mapping per
#                               socket, whatever the destination (endpoint-independent)
#   nat.sh a|b|console random   a random public port for every new destination
#                               (endpoint-dependent): only a relay gets through
# Either way only answers to what the inside sent come back in. Mappings made before stay until
# they expire: every set-up uses fresh ports, so they do not matter.
set -euo pipefail
LAB=${LAB:-$(cd "$(dirname "$0")/.." && pwd)/lab.sh}
side=${1:?side a, b or console}
mode=${2:?mode easy or random}
case $side in
  a | b) nat=plnat$side table=tvpeerlink out=tvpnw$side in=tvplbr ;;
  console) nat=vcnat table=tvconsole out=tvcnw0 in=tvcnl0 ;;
  *) echo "nat.sh: side must be a, b or console" >&2; exit 2 ;;
esac
case $mode in
  easy) how="masquerade" ;;
  random) how="masquerade random" ;;
  *) echo "nat.sh: mode must be easy or random" >&2; exit 2 ;;
esac
ip netns exec "$(bash "$LAB" ns "$nat")" nft -f - <<NFT
table ip $table
delete table ip $table
table ip $table {
  chain post {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "$out" $how
  }
  # Unsolicited packets from outside are dropped before they are tracked: tracked, they would
  # take the public port that the inside's own first packet to that sender needs.
  chain input {
    type filter hook input priority filter; policy accept;
    iifname "$out" ct state new drop
  }
  chain forward {
    type filter hook forward priority filter; policy drop;
    iifname "$in" accept
    ct state established,related accept
  }
}
NFT
