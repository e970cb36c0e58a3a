#!/usr/bin/env bash
# Peer-link set-ups in the lab between two copies of the lab's peer program: host to host on one
# LAN, both behind endpoint-independent NATs (the public mappings meet), and both behind
# port-randomising NATs with TURN (the relay carries the path). Master and slave elect the same
# path, datagrams flow both ways over it, and each side ends with no socket or task left.
# Usage: paths_lab_test.sh path/to/peerlink_peer
set -uo pipefail
peer=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
source "$src/lab/testlib.sh"
lab_begin
lab_start peerlink
source "$src/lab/peerlink/peerlib.sh"

# check_common NAME: both elected, traffic both ways, clean ends.
check_common() {
  local s
  for s in A B; do
    grep -q '^elected ' "$tmp/$1-$s.out" || fail "$1: side $s elected nothing: $(grep -E '^(failed|candidates)' "$tmp/$1-$s.out")"
    grep -qE '^traffic pings=[0-9]+ pongs=[1-9]' "$tmp/$1-$s.out" ||
      fail "$1: side $s got no answers through the path: $(grep '^traffic' "$tmp/$1-$s.out")"
    grep -qx 'clean fds=ok tasks=ok' "$tmp/$1-$s.out" || fail "$1: side $s: $(grep '^clean' "$tmp/$1-$s.out")"
  done
}

# --- host to host on one LAN: the sides' own addresses
pl_pair lan pla master plc slave --ice "$pl_ice_stun" --traffic-ms 1000
check_common lan
read -r _ ta la ra <<<"$(pl_elected "$tmp/lan-A.out")"
read -r _ tb lb rb <<<"$(pl_elected "$tmp/lan-B.out")"
[ "$la" = "$rb" ] && [ "$ra" = "$lb" ] || fail "lan: the sides elected different paths: $la-$ra and $lb-$rb"
[ "$la" = "$(pl_candidate "$tmp/lan-A.cand" iface)" ] || fail "lan: not the host path: $la"
[ "$ta$tb" = 00 ] || fail "lan: a relayed path"

# --- both behind easy NATs: each side reaches the other's public mapping
pl_pair easy pla slave plb master --ice "$pl_ice_stun" --traffic-ms 1000
check_common easy
read -r _ ta la ra <<<"$(pl_elected "$tmp/easy-A.out")"
read -r _ tb lb rb <<<"$(pl_elected "$tmp/easy-B.out")"
[ "$ra" = "$(pl_candidate "$tmp/easy-B.cand" reflex)" ] || fail "easy: A's path does not end at B's mapping: $ra"
[ "$rb" = "$(pl_candidate "$tmp/easy-A.cand" reflex)" ] || fail "easy: B's path does not end at A's mapping: $rb"
[ "${la##*:}" = "${rb##*:}" ] && [ "${lb##*:}" = "${ra##*:}" ] || fail "easy: the sides elected different paths"

# --- port-randomising NATs: the mappings are useless, the relay carries the path
bash "$src/lab/peerlink/nat.sh" a random
bash "$src/lab/peerlink/nat.sh" b random
pl_pair relay pla master plb slave --ice "$pl_ice" --traffic-ms 2000
check_common relay
read -r _ ta la ra <<<"$(pl_elected "$tmp/relay-A.out")"
read -r _ tb lb rb <<<"$(pl_elected "$tmp/relay-B.out")"
# The master reaches the slave's relayed address; the slave serves that path through its relay.
[ "$ra" = "$(pl_candidate "$tmp/relay-B.cand" turn)" ] || fail "relay: the master's path does not end at the slave's relay: $ra"
[ "$ta$tb" = 01 ] || fail "relay: expected a direct path to the relay on the master and a relay on the slave, got turn=$ta/$tb"
[ "$lb" = 127.0.0.1:40002 ] || fail "relay: the slave's tunnel port: $lb"

lab_end "peer-link paths"
