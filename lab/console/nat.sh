#!/usr/bin/env bash
# Sets the address translation of the console's NAT (vcnat):
#   nat.sh easy     masquerade keeping the source port: one public mapping per socket
#   nat.sh random   a random public port for every new destination: only a relay gets through
# Either way nothing from outside gets in unasked. Mappings made before stay until they expire.
set -euo pipefail
LAB=${LAB:-$(cd "$(dirname "$0")/.." && pwd)/lab.sh}
case ${1:?mode easy or random} in
  easy) how="masquerade" ;;
  random) how="masquerade random" ;;
  *) echo "nat.sh: mode must be easy or random" >&2; exit 2 ;;
esac
ip netns exec "$(bash "$LAB" ns vcnat)" nft -f - <<NFT
table ip tvconsole
delete table ip tvconsole
table ip tvconsole {
  chain post {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "tvcnw0" $how
  }
  chain input {
    type filter hook input priority filter; policy accept;
    iifname "tvcnw0" ct state new drop
  }
  chain forward {
    type filter hook forward priority filter; policy drop;
    iifname "tvcnl0" accept
    ct state established,related accept
  }
}
NFT
