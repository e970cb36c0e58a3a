#!/usr/bin/env bash
# Switches the probes' world of a running lab (TV_LAB_ID, TV_LAB_RUN as for lab.sh):
#   ctl.sh resolver N MODE           N 1..3; MODE as in dns_responder.py
#   ctl.sh link DELAY_MS DROP_EVERY  one-way delay of the gw–wan link; every Nth echo request
#                                    dropped (0: none)
#   ctl.sh gateway-icmp drop|answer  gw drops or answers the echo requests sent to it
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
RUN=${TV_LAB_RUN:-$here/../run${TV_LAB_ID:-}}
case ${1:-} in
  resolver) echo "$3" >"$RUN/probes/resolver$2" ;;
  link) echo "delay_ms=$2 drop_every=$3" >"$RUN/probes/link.tmp" && mv "$RUN/probes/link.tmp" "$RUN/probes/link" ;;
  gateway-icmp)
    gw=$(bash "$here/../lab.sh" ns gw)
    ip netns exec "$gw" nft flush chain inet tvprobes input
    if [ "$2" = drop ]; then
      ip netns exec "$gw" nft add rule inet tvprobes input icmp type echo-request drop
      ip netns exec "$gw" nft add rule inet tvprobes input icmpv6 type echo-request drop
    fi
    ;;
  *) echo "usage: ctl.sh resolver N MODE | link DELAY_MS DROP_EVERY | gateway-icmp drop|answer" >&2; exit 2 ;;
esac
