#!/usr/bin/env bash
# Every test that sends packets beyond loopback runs this first: it fails unless the caller
# runs inside a lab namespace whose every link is the lab's own (no route off the machine).
set -euo pipefail
ns=$(ip netns identify $$ 2>/dev/null || true)
# lab.sh marks every namespace it makes in /run/tivoran-lab.
if [ -z "$ns" ] || [[ "$ns" != tvlab*-* ]] || [ ! -e "/run/tivoran-lab/$ns" ]; then
  echo "assert-in-lab: not inside a lab namespace (got '${ns:-host}')" >&2
  exit 1
fi
# A tun link (a WireGuard tunnel of wireguard-go) is a process of the namespace: its packets
# leave through the namespace's other links.
tuns=" "
while read -r name kind; do
  name=${name%%@*}
  case $name in
    lo | tv*) ;;
    *) [ "$kind" = tun ] || { echo "assert-in-lab: link $name is not the lab's" >&2; exit 1; } ;;
  esac
  if [ "$kind" = tun ]; then tuns="$tuns$name "; fi
done < <(ip -o -d link show | awk -F': ' '{kind = ($0 ~ / tun type tun /) ? "tun" : "-"; print $2, kind}')
route=$(ip route get 192.0.2.1 2>/dev/null | sed -n 1p || true)
dev=$(sed -n 's/.* dev \([^ ]*\).*/\1/p' <<<"$route")
if [ -n "$route" ] && ! grep -qE 'via 198\.1[89]\.' <<<"$route" && [[ "$tuns" != *" $dev "* ]]; then
  echo "assert-in-lab: a route leaves the lab" >&2
  exit 1
fi
exit 0
