#!/usr/bin/env bash
# The connectivity probes' world: a resolver of ours on each of 198.19.0.53-55 in wan
# (dns_responder.py, modes in $RUN/probes/resolverN), and the gw–wan link relay in gw
# (link_relay, shape in $RUN/probes/link) behind an nftables queue of forwarded traffic. ICMP to
# wan hosts (ping.lab.test, 198.19.0.50) is answered by the namespace. ctl.sh switches them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$RUN/probes"
for i in 1 2 3; do
  : >"$RUN/probes/resolver$i"
  "$LAB" service "resolver$i" wan python3 "$here/dns_responder.py" --bind "198.19.0.5$((i + 2))" \
    --answer 198.19.0.50 --control "$RUN/probes/resolver$i"
done
: >"$RUN/probes/link"
relay=$TV_BUILD_DIR/lab/probes/link_relay
names="resolver1 resolver2 resolver3"
gw=$("$LAB" ns gw)
# The gateway's own ICMP answers can be switched off here (ctl.sh gateway-icmp).
ip netns exec "$gw" nft -f - <<'NFT'
table inet tvprobes {
  chain input {
    type filter hook input priority 0; policy accept;
  }
}
NFT
# The link's traffic goes to the relay through the xtables NFQUEUE target (these kernels have
# it, not nftables' queue); "bypass": while no relay listens the link forwards as usual.
for t in iptables ip6tables; do
  for dir in -o -i; do
    ip netns exec "$gw" "$t" -A FORWARD "$dir" tvgw1 -j NFQUEUE --queue-num 0 --queue-bypass
  done
done
if [ -x "$relay" ]; then
  "$LAB" service link-relay gw "$relay" 0 "$RUN/probes/link"
  names="$names link-relay"
else
  echo "probes: $relay is not built (libnetfilter-queue-dev): the gw–wan link is not shaped" >&2
fi
for name in $names; do
  for _ in $(seq 100); do grep -qx ready "$RUN/logs/$name.log" 2>/dev/null && continue 2; sleep 0.05; done
  echo "probes: $name did not start: $(cat "$RUN/logs/$name.log")" >&2
  exit 1
done
