#!/usr/bin/env bash
# The console simulator: console "lab-console-1" of the account whose token is "acc", with the
# invitation secret below, in a namespace of its own behind a NAT of its own, with a host on its
# LAN:
#
#   vcon 198.18.30.10 --- vcnat 198.18.30.1 | 198.19.30.2 (masquerade) --- wan 198.19.30.1
#   vcon 198.18.31.1  --- vhost 198.18.31.10 (the address "behind the console")
#
# It answers the cloud's relayed requests and the secret exchange on the broker, runs the peer
# link as master with stun.lab.test (lab/peerlink), its WireGuard end (wireguard-go, interface
# tvv<lab id>, 198.18.100.1/24) and the UDP echo on 198.18.100.1:8008. Traffic from the tunnel
# is routed to vhost and masqueraded out to the rest of the lab. $RUN/console/control is its
# control file (console_sim.h: refuse, slow MS, drop-echo, vanish). CONSOLE_ARGS adds or
# overrides flags (console_sim's main.cpp): an ICE configuration with a TURN server
# ($RUN/peerlink/ice.json) makes it offer relayed paths. CONSOLE_NAT (easy or random) sets its
# NAT at the first start; lab/peerlink/nat.sh changes it later.
set -euo pipefail
sim=$TV_BUILD_DIR/lab/console/console_sim
[ -x "$sim" ] || { echo "console: build the target console_sim first" >&2; exit 1; }
salt=$(sed -n 's/^PEERLINK_TOKEN_SALT=//p' "$RUN/lab.env")
ns() { bash "$LAB" ns "$1"; }
link() {  # link NAME_A NS_A NAME_B NS_B
  ip link add "$1" netns "$(ns "$2")" type veth peer name "$3" netns "$(ns "$4")"
  ip -n "$(ns "$2")" link set "$1" up
  ip -n "$(ns "$4")" link set "$3" up
}

network() {
  for n in vcnat vcon vhost; do bash "$LAB" addns "$n"; done
  link tvcnw0 vcnat tvwcn0 wan
  ip -n "$(ns wan)" addr add 198.19.30.1/24 dev tvwcn0
  ip -n "$(ns vcnat)" addr add 198.19.30.2/24 dev tvcnw0
  ip -n "$(ns vcnat)" route add default via 198.19.30.1
  link tvcnl0 vcnat tvcon0 vcon
  ip -n "$(ns vcnat)" addr add 198.18.30.1/24 dev tvcnl0
  ip -n "$(ns vcon)" addr add 198.18.30.10/24 dev tvcon0
  ip -n "$(ns vcon)" route add default via 198.18.30.1
  link tvcon1 vcon tvhost0 vhost
  ip -n "$(ns vcon)" addr add 198.18.31.1/24 dev tvcon1
  ip -n "$(ns vhost)" addr add 198.18.31.10/24 dev tvhost0
  ip -n "$(ns vhost)" route add default via 198.18.31.1
  # The console's LAN is behind it: what the NAT sends back to a LAN-side address (the peer
  # link's STUN answers among it) goes there, not out to wan.
  ip -n "$(ns vcnat)" route add 198.18.31.0/24 via 198.18.30.10
  for n in wan vcnat vcon; do ip netns exec "$(ns "$n")" sysctl -qw net.ipv4.ip_forward=1; done
  # The lab's DNS in gw answers the console behind its NAT.
  ip -n "$(ns gw)" route add 198.19.30.0/24 via 198.19.0.2
  for n in vcon vhost; do
    mkdir -p "/etc/netns/$(ns "$n")"
    cp "$RUN/resolv.conf" "/etc/netns/$(ns "$n")/resolv.conf"
  done
  # The console's NAT: one public mapping per socket; nothing from outside gets in unasked.
  LAB=$LAB bash "$(dirname "$0")/../peerlink/nat.sh" console "${CONSOLE_NAT:-easy}"
  # The console itself: the tunnel's clients reach the rest of the lab through its uplink.
  ip netns exec "$(ns vcon)" nft -f - <<'NFT'
table ip tvconsole {
  chain post {
    type nat hook postrouting priority srcnat; policy accept;
    ip saddr 198.18.100.0/24 oifname "tvcon0" masquerade
  }
}
NFT
}
# Once per lab: a restarted console finds its network in place.
awk '{print $1}' <<<"$(ip netns list)" | grep -x "$(ns vcon)" >/dev/null || network

mkdir -p "$RUN/console"
: >"$RUN/console/control"
# shellcheck disable=SC2086
"$LAB" service console vcon env PEERLINK_TOKEN_SALT="$salt" "$sim" --cloud https://198.19.0.12 \
  --iot-host 198.19.0.13 --ca "$RUN/ca/ca.pem" --device lab-console-1 --secret lab-console-secret-1 \
  --invitation 6a1f9e2c-3b4d-4e5f-8a7b-9c0d1e2f3a4b --account acc --name "Lab Console" \
  --ice '[{"urls":["stun:stun.lab.test:3478"]}]' --tunnel wireguard --wg-if "tvv${TV_LAB_ID}" \
  --control "$RUN/console/control" ${CONSOLE_ARGS:-}
for _ in $(seq 150); do grep -qx READY "$RUN/logs/console.log" 2>/dev/null && exit 0; sleep 0.1; done
echo "console: did not start: $(cat "$RUN/logs/console.log")" >&2
exit 1
