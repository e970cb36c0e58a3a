#!/usr/bin/env bash
# The interface inventory in the lab, through the real Windows-command stand-ins:
#   - pc's interfaces as the namespace holds them (addresses, gateways, MACs), the Wi-Fi link of
#     the lab's Wi-Fi world, and the gateway console's rates and uplink chain;
#   - the console answering 500, 30 MB, invalid JSON, slowly or never: the list still comes from
#     the system's own sources within the console's 2 s;
#   - a captured Windows output set (tests/interfaces/windows-two-adapters) replayed through the
#     fixture folder in a namespace given the same two links;
#   - the daemon's start in pc: client info stored, the support export with real output, the
#     desktop-application check finding a process named tivoran-desktop.
# Usage: inventory_lab_test.sh path/to/interfaces_probe path/to/daemon
set -uo pipefail
probe=$(realpath "$1")
daemon=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
source "$src/lab/testlib.sh"
lab_begin
lab_start wifi gateway

mapfile -t lab_env < <(grep -E '^[A-Z_]+=' "$run/lab.env")
# probe_in NS [VAR=value...] -- WHAT [ARG]: the inventory once, in namespace NS.
probe_in() {
  local ns=$1 vars=()
  shift
  while [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  lab_exec "$ns" env "${lab_env[@]}" "${vars[@]}" "$probe" "$@" 2>>"$tmp/probe.log"
}
# check NAME JSON PYTHON: PYTHON (an expression over j, the parsed JSON, and the variables
# passed in the environment) must be true.
check() {
  local what=$1 got=$2 cond=$3
  JSON="$got" python3 -c '
import json, os, sys
j = json.loads(os.environ["JSON"])
env = os.environ
ok = eval("(" + sys.argv[1] + ")")
sys.exit(0 if ok else 1)' "$cond" || fail "$what: $cond
  got: $got"
}
link_json() { lab_exec pc ip -j addr show dev "$1"; }

# --- pc: the namespace's links, the Wi-Fi world and the console
eth=$(link_json tvpc0)
wlan=$(link_json tvwlan0)
list=$(probe_in pc -- interfaces) || fail "interfaces: the probe failed: $(tail -n 5 "$tmp/probe.log")"
export ETH="$eth" WLAN="$wlan"
check "two interfaces" "$list" 'len(j) == 2'
check "Ethernet from the namespace" "$list" '
(lambda e, l: e["id"] == str(l["ifindex"]) and e["name"] == "Ethernet 1"
  and e["address"] == ["198.18.0.10"] and e["mac"] == l["address"].upper()
  and e["address6"] == [a["local"] for a in l["addr_info"] if a["family"] == "inet6"]
  and e["defaultGwMaybe"] == "198.18.0.1" and e["ethSpeed"] == "10GbE" and e["default"]
  and e["net"] == "198.18.0.0" and e["netmask"] == 24 and e["wireless"]["ssid"] == "")(
  j[0], json.loads(env["ETH"])[0])'
check "Ethernet: the console's rates and uplink chain, nearest first" "$list" '
j[0]["rxRateBps"] == 1e9 and j[0]["txRateBps"] == 1e9 and j[0]["ratebps"] == 0
and [d["display_name"] for d in j[0]["topology"]] == ["Lab Switch", "Lab Gateway"]'
check "Wi-Fi from the world" "$list" '
(lambda w, l: w["id"] == str(l["ifindex"]) and w["name"] == "TivoranLab"
  and w["address"] == ["198.18.1.10"] and w["mac"] == "02:74:76:57:4C:01"
  and w["defaultGwMaybe"] == "198.18.1.1" and not w["default"] and w["ethSpeed"] == ""
  and w["ratebps"] == 1201 * 1024 * 1024
  and w["wireless"] == {"ssid": "TivoranLab", "bssid": "02:74:76:41:50:01", "signal": -54,
    "noise": 0, "frequency": 5000, "channel": 36, "channelWidth": 0, "version": 6, "mcs": 0,
    "nss": 0})(j[1], json.loads(env["WLAN"])[0])'
check "Wi-Fi: the console's view of this client" "$list" '
j[1]["rxRateBps"] == 1201000000 and j[1]["txRateBps"] == 960500000
and [d["display_name"] for d in j[1]["topology"]] == ["Lab Access Point", "Lab Switch", "Lab Gateway"]'
grep -q '"client": "198.18.1.10", "path": "/proxy/"' "$run/logs/gateway-requests.log" ||
  fail "the console was not asked from the Wi-Fi link"

connected=$(probe_in pc -- connected)
check "connected interface: netsh's rates, no console" "$connected" '
j["name"] == "TivoranLab" and j["rxRateBps"] == 1201 * 1024 * 1024
and j["txRateBps"] == int(960.7 * 1024 * 1024) and j["topology"] is None'
check "DNS latency through the lab's resolver" "$(probe_in pc -- dns)" 'j >= 0'
check "the Wi-Fi gateway" "\"$(probe_in pc -- wifigw)\"" 'j == "198.18.1.1"'
check "the console's device list" "$(probe_in pc -- varno 198.18.0.0)" '
[d["identification"]["name"] for d in j][:3] == ["Lab Gateway", "Lab Switch", "Lab Access Point"]
and j[2]["net"]["mac"] == "02:74:76:41:50:00" and j[2]["stats"]["wiFiVersionNum"] == 6'
topology=$(probe_in pc -- topology 198.18.9.9) || fail "topology: $(tail -n 3 "$tmp/probe.log")"
check "an address without a console falls back to the console's host name" "$topology" '
len(j["uplink_devices"]) == 2'

# --- the console misbehaving: netsh's rates, no topology, within the console's time limit
for mode in error huge invalid slow:30 silent; do
  echo "$mode" >"$run/gateway/mode"
  start=$(date +%s%N)
  got=$(probe_in pc -- interfaces) || fail "$mode: the probe failed"
  ms=$((($(date +%s%N) - start) / 1000000))
  # Ended by the console's time limit, long before the slow console answers.
  [ "$ms" -lt 15000 ] || fail "$mode: the list took $ms ms"
  check "console $mode" "$got" '
len(j) == 2 and j[0]["rxRateBps"] == 0 and j[0]["topology"] is None
and j[1]["rxRateBps"] == 1201 * 1024 * 1024 and j[1]["topology"] is None'
done
echo normal >"$run/gateway/mode"

# --- the Wi-Fi world's other states
world=$run/wifi/world.json
cp "$world" "$tmp/world.json"
python3 - "$world" <<'PY'
import json, sys
w = json.load(open(sys.argv[1]))
w["interface"]["radio"]["software"] = "off"
json.dump(w, open(sys.argv[1], "w"))
PY
check "radio off: no connected interface" "$(probe_in pc -- connected)" 'j["name"] == "" and j["id"] == ""'
check "radio off: the adapter is a plain link" "$(probe_in pc -- interfaces)" '
j[1]["name"] == "Ethernet 2" and j[1]["id"] == "tvwlan0" and j[1]["wireless"]["ssid"] == ""'
rm "$world"
check "no world: no wireless interface" "$(probe_in pc -- connected)" 'j["id"] == ""'
cp "$tmp/world.json" "$world"

# --- a captured Windows output set, in a namespace with the captured laptop's two links
bash "$lab" addns fx || die "addns fx"
fx=$(lab_ns fx)
lan=$(lab_ns lan)
ip link add fxeth netns "$fx" address 00:15:5d:01:02:03 type veth peer name tvlan-fxe netns "$lan"
ip link add fxwifi netns "$fx" address 3c:a6:f6:11:22:33 type veth peer name tvlan-fxw netns "$lan"
for l in tvlan-fxe tvlan-fxw; do ip -n "$lan" link set "$l" master tvbr0 up; done
ip -n "$fx" link set fxeth up
ip -n "$fx" link set fxwifi up
ip -n "$fx" addr add 198.18.0.23/24 dev fxeth
ip -n "$fx" addr add 198.18.0.41/24 dev fxwifi
captured=$(probe_in fx TIVORAN_WINCMD_FIXTURES="$here/windows-two-adapters" -- interfaces)
check "captured set: Ethernet keeps its lower metric but has no gateway" "$captured" '
j[0]["id"] == "12" and j[0]["name"] == "Ethernet 1" and j[0]["ethSpeed"] == "GbE"
and j[0]["defaultGwMaybe"] == "" and not j[0]["default"] and j[0]["topology"] is None'
check "captured set: Wi-Fi is the default, with the console's rates" "$captured" '
j[1]["id"] == "7" and j[1]["name"] == "Office-5G" and j[1]["default"]
and j[1]["defaultGwMaybe"] == "198.18.0.1" and j[1]["wireless"]["bssid"] == "74:AC:B9:10:20:30"
and j[1]["wireless"]["signal"] == -56 and j[1]["rxRateBps"] == 1e8
and [d["display_name"] for d in j[1]["topology"]] == ["Lab Gateway"]'

# --- the daemon's start in pc
cp "$(dirname "$daemon")/wg_report.ps1" "$base/"
lab_daemon_start "$daemon"
for _ in $(seq 100); do grep -q "Client info initialized" "$base/tivoran-desktop.log" && break; sleep 0.1; done
grep -q "INFO: Client info initialized: $(lab_exec pc hostname) (" "$base/tivoran-desktop.log" ||
  fail "client info not initialized"
grep -q "Failed to get Windows UUID" "$base/tivoran-desktop.log" && fail "the UUID query failed"
check "service.json holds the client id" "$(cat "$base/service.json")" '
len(j.get("clientId", "")) == 36 and j.get("clientName")'
grep -q "NETWORKING .* command error" "$base/tivoran-desktop.log" && fail "a source command failed at start"
grep -q "INFO: Initializing interface data on startup" "$base/tivoran-desktop.log" ||
  fail "no interface data at start"

lab_api POST /log/app_helper_logs
[ "$status" = 200 ] || fail "app_helper_logs: $status"
for _ in $(seq 100); do grep -q "INFO: Extra logs: " "$base/tivoran-desktop.log" && break; sleep 0.1; done
extra=$(grep "INFO: Extra logs: " "$base/tivoran-desktop.log")
for part in "SSID 1 : TivoranLab" "SSID 2 : TivoranLab-6E" "Network adapters:" "02-74-76-57-4C-01 1.2 Gbps" \
  "Default routes:" "198.18.0.1     198.18.0.10"; do
  [[ "$extra" == *"$part"* ]] || fail "the support export lacks '$part'"
done

# The desktop-application check: PowerShell's Get-Process line finds the shell by its name. It
# runs with a process table of its own, so shells of other tests on the machine do not count.
cp /bin/sleep "$tmp/tivoran-desktop"
wincmd=$(dirname "$daemon")/wincmd
check=$(lab_exec pc unshare --pid --fork --mount-proc bash -c '
  "$1/tivoran-desktop" 30 &
  app=$!
  # Until its exec the child still bears the shell'"'"'s name.
  for _ in $(seq 100); do [ "$(cat /proc/$app/comm 2>/dev/null)" = tivoran-desktop ] && break; sleep 0.05; done
  out=$("$2/powershell" -Command Get-Process -Name "'"'"'tivoran-desktop'"'"'") || echo "not found"
  [[ "$out" == *" $app   1 tivoran-desktop"* ]] || echo "running: $out"
  kill "$app"
  wait "$app" 2>/dev/null
  "$2/powershell" -Command Get-Process -Name "'"'"'tivoran-desktop'"'"'" 2>"$1/err" && echo "gone but found"
  grep -q "Cannot find a process with the name \"tivoran-desktop\"" "$1/err" || echo "gone: $(cat "$1/err")"
  true' _ "$tmp" "$wincmd")
[ -z "$check" ] || fail "Get-Process: $check"

lab_end "interface inventory in the lab"
