#!/usr/bin/env bash
# Peer-link lab: coturn in wan as STUN and TURN server (stun.lab.test, 198.19.0.14:3478, long-term
# credentials made for this lab), and two sides each behind a NAT of its own:
#
#   pla 198.18.10.10 --+                                      +-- plb 198.18.20.10
#   plc 198.18.10.20 --+-- plnata 198.19.10.2 --- wan --- 198.19.20.2 plnatb
#                          (bridge tvplbr)                 (bridge tvplbr)
#
# pla and plc share a LAN. PEERLINK_NAT_A and PEERLINK_NAT_B (easy or random, default easy) set
# the NATs (nat.sh changes them later); COTURN_ARGS adds options to coturn. Written for the
# tests: $RUN/peerlink/ice.json (STUN and TURN with the credentials) and ice-stun.json (STUN only);
# coturn's own log is $RUN/logs/turnserver.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ns() { bash "$LAB" ns "$1"; }
mkdir -p "$RUN/peerlink"
chmod 700 "$RUN/peerlink"

link() {  # link NAME_A NS_A NAME_B NS_B
  ip link add "$1" netns "$(ns "$2")" type veth peer name "$3" netns "$(ns "$4")"
  ip -n "$(ns "$2")" link set "$1" up
  ip -n "$(ns "$4")" link set "$3" up
}
host() {  # host NS NAT ADDRESS GATEWAY: a host on the NAT's LAN
  bash "$LAB" addns "$1"
  link tvpl0 "$1" "tvnat-$1" "$2"
  ip -n "$(ns "$2")" link set "tvnat-$1" master tvplbr
  ip -n "$(ns "$1")" addr add "$3/24" dev tvpl0
  ip -n "$(ns "$1")" route add default via "$4"
  mkdir -p "/etc/netns/$(ns "$1")"
  cp "$RUN/resolv.conf" "/etc/netns/$(ns "$1")/resolv.conf"
}
nat() {  # nat SIDE NUMBER: plnatSIDE with 198.19.NUMBER.2 towards wan and 198.18.NUMBER.1 inside
  local n=plnat$1
  bash "$LAB" addns "$n"
  link "tvpnw$1" "$n" "tvwpl$1" wan
  ip -n "$(ns wan)" addr add "198.19.$2.1/24" dev "tvwpl$1"
  ip -n "$(ns "$n")" addr add "198.19.$2.2/24" dev "tvpnw$1"
  ip -n "$(ns "$n")" route add default via "198.19.$2.1"
  ip -n "$(ns "$n")" link add tvplbr type bridge
  ip -n "$(ns "$n")" link set tvplbr up
  ip -n "$(ns "$n")" addr add "198.18.$2.1/24" dev tvplbr
  ip netns exec "$(ns "$n")" sysctl -qw net.ipv4.ip_forward=1
  # The lab's DNS in gw answers the hosts behind this NAT.
  ip -n "$(ns gw)" route add "198.19.$2.0/24" via 198.19.0.2
}

nat a 10
nat b 20
ip netns exec "$(ns wan)" sysctl -qw net.ipv4.ip_forward=1
host pla plnata 198.18.10.10 198.18.10.1
host plc plnata 198.18.10.20 198.18.10.1
host plb plnatb 198.18.20.10 198.18.20.1
LAB=$LAB bash "$here/nat.sh" a "${PEERLINK_NAT_A:-easy}"
LAB=$LAB bash "$here/nat.sh" b "${PEERLINK_NAT_B:-easy}"

# Long-term credentials of this lab only; the tests read them from the ICE files.
password=$(openssl rand -hex 16)
umask 077
cat >"$RUN/peerlink/ice-stun.json" <<JSON
[{"urls":["stun:stun.lab.test:3478"]}]
JSON
cat >"$RUN/peerlink/ice.json" <<JSON
[{"urls":["stun:stun.lab.test:3478"]},
 {"urls":["turn:stun.lab.test:3478?transport=udp"],"username":"peerlink","credential":"$password"}]
JSON
mkdir -p "$RUN/peerlink/coturn"
# shellcheck disable=SC2086
"$LAB" service coturn wan turnserver -n --listening-ip 198.19.0.14 --relay-ip 198.19.0.14 \
  --listening-port 3478 --min-port 49152 --max-port 65535 --lt-cred-mech \
  --user "peerlink:$password" --realm lab.test --no-cli --no-tls --no-dtls --no-tcp-relay \
  --no-rfc5780 --no-multicast-peers --userdb "$RUN/peerlink/coturn/turndb" \
  --pidfile "$RUN/peerlink/coturn/turnserver.pid" --log-file "$RUN/logs/turnserver.log" \
  --simple-log --verbose \
  ${COTURN_ARGS:-}
for _ in $(seq 100); do
  [ -n "$(ip netns exec "$(ns wan)" ss -Hlun 'sport = :3478')" ] && exit 0
  sleep 0.1
done
echo "peerlink: coturn did not start: $(tail -n 5 "$RUN/logs/coturn.log")" >&2
exit 1
