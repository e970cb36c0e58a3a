#!/usr/bin/env bash
# Sets the address translation of one peer-link NAT of the lab:
#   nat.sh a|b easy     masquerade keeping the source port: one public mapping per socket,
#                       whatever the destination (endpoint-independent)
#   nat.sh a|b random   a random public port for every new destination (endpoint-dependent):
#                       only a relay gets through
# Either way only answers to what the inside sent come back in. Mappings made before stay until
# they expire: every set-up uses fresh ports, so they do not matter.
set -euo pipefail
LAB=${LAB:-$(cd "$(dirname "$0")/.." && pwd)/lab.sh}
side=${1:?side a or b}
mode=${2:?mode easy or random}
case $side in a | b) ;; *) echo "nat.sh: side must be a or b" >&2; exit 2 ;; esac
case $mode in
  easy) how="masquerade" ;;
  random) how="masquerade random" ;;
  *) echo "nat.sh: mode must be easy or random" >&2; exit 2 ;;
esac
ns=$(bash "$LAB" ns "plnat$side")
ip netns exec "$ns" nft -f - <<NFT
table ip tvpeerlink
delete table ip tvpeerlink
table ip tvpeerlink {
  chain post {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "tvpnw$side" $how
  }
  # Unsolicited packets from outside are dropped before they are tracked: tracked, they would
  # take the public port that the inside's own first packet to that sender needs.
  chain input {
    type filter hook input priority filter; policy accept;
    iifname "tvpnw$side" ct state new drop
  }
  chain forward {
    type filter hook forward priority filter; policy drop;
    iifname "tvplbr" accept
    ct state established,related accept
  }
}
NFT
