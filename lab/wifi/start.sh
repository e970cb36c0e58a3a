#!/usr/bin/env bash
# pc's Wi-Fi: the Wi-Fi world of this folder (copied to $RUN/wifi/world.json, which tests may
# rewrite) and the WLAN adapter's IP side, a link tvwlan0 in pc with the world's MAC address,
# 198.18.1.10/24, whose access point is gw at 198.18.1.1; its default route has metric 50, so
# Ethernet (tvpc0) stays the default interface.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$RUN/wifi"
cp "$here/world.json" "$RUN/wifi/world.json"
mac=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["interface"]["mac"])' "$RUN/wifi/world.json")
pc=$("$LAB" ns pc)
gw=$("$LAB" ns gw)
wan=$("$LAB" ns wan)
ip link add tvwlan0 netns "$pc" address "$mac" type veth peer name tvgw2 netns "$gw"
ip -n "$pc" link set tvwlan0 up
ip -n "$gw" link set tvgw2 up
ip -n "$pc" addr add 198.18.1.10/24 dev tvwlan0
ip -n "$gw" addr add 198.18.1.1/24 dev tvgw2
ip -n "$pc" route add default via 198.18.1.1 dev tvwlan0 metric 50
ip -n "$wan" route add 198.18.1.0/24 via 198.19.0.1
