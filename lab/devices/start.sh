#!/usr/bin/env bash
# The LAN's devices: one namespace per device of the device table (DEVICES_TABLE, default
# devices.json of this folder) on the lan bridge, with its own MAC and address; gw's LAN side
# takes the gateway's MAC of the table (the one its console lists); the responder of the maker's
# devices runs as lab service "devices". About a second for the whole table.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
table=${DEVICES_TABLE:-$here/devices.json}
out=$RUN/devices
prefix=$("$LAB" ns "")
python3 "$here/devices.py" plan --table "$table" --prefix "$prefix" --out "$out"
ip -batch "$out/netns.batch"
while read -r _ _ n; do : >"/run/tivoran-lab/$n"; done <"$out/netns.batch"
ip -n "$("$LAB" ns lan)" -batch "$out/lan.batch"
for f in "$out"/ns-*.batch; do
  n=$(basename "$f" .batch)
  ip -n "${n#ns-}" -batch "$f"
done
gw_mac=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["gateway"]["mac"])' "$table")
ip -n "$("$LAB" ns gw)" link set tvgw0 address "$gw_mac"
ip -n "$("$LAB" ns pc)" neigh flush dev tvpc0
"$LAB" service devices lan python3 "$here/devices.py" serve --table "$table" --prefix "$prefix" --out "$out"
for _ in $(seq 100); do grep -qx ready "$RUN/logs/devices.log" 2>/dev/null && exit 0; sleep 0.1; done
echo "devices: the responder did not start: $(cat "$RUN/logs/devices.log")" >&2
exit 1
