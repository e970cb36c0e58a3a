#!/usr/bin/env bash
# Rate-shapes the lab's gw-wan link with tc tbf, both ways: wan's side (towards pc: downloads)
# and gw's side (towards wan: uploads).
#   shape.sh MBIT        e.g. 10, 100, 500, 940: the same rate both ways
#   shape.sh DOWN/UP     e.g. 100/20: an asymmetric link
#   shape.sh off
set -euo pipefail
LAB=$(cd "$(dirname "$0")/.." && pwd)/lab.sh
arg=${1:?usage: shape.sh MBIT|DOWN/UP|off}
down=${arg%/*}
up=${arg#*/}
for side in "wan tvwan0 $down" "gw tvgw1 $up"; do
  read -r ns dev rate <<<"$side"
  bash "$LAB" exec "$ns" tc qdisc del dev "$dev" root 2>/dev/null || true
  [ "$rate" = off ] && continue
  # The bucket holds 10 ms at the rate, and never less than two 64 KiB segments (veth hands
  # over whole offloaded segments).
  burst=$((rate * 1000000 / 8 / 100))
  ((burst < 131072)) && burst=131072
  bash "$LAB" exec "$ns" tc qdisc add dev "$dev" root tbf rate "${rate}mbit" burst "$burst" latency 20ms
done
