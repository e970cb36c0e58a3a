#!/usr/bin/env bash
# The Wi-Fi scan routes against the daemon in the lab:
#   - POST /wifi/scan with the rows the desktop shell reads from the lab's Wi-Fi world (as byte
#     arrays and as Base64): netsh's stand-in completes them from the same world, the connected
#     network is marked, the console's access point is recognised once its device list arrived;
#   - POST /networking/connectedInterface/topology: the connected network, the others around
#     it, the console's link rates and uplink device; "wifiIsntConnected" when the world's
#     interface is not connected;
#   - netsh failing, and bad bodies (50 MB: 413 before it is read; 100,000 rows, random element
#     bytes, RSSI out of range): a 400 or a row left out, and the daemon still answers.
# Usage: wifiscan_lab_test.sh path/to/daemon path/to/wifi_rows
set -uo pipefail
daemon=$(realpath "$1")
rows_tool=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
source "$src/lab/testlib.sh"
lab_begin
lab_start wifi gateway

# check WHAT JSON PYTHON: PYTHON (over j, the parsed JSON) must hold.
check() {
  JSON="$2" python3 -c '
import json, os, sys
j = json.loads(os.environ["JSON"])
sys.exit(0 if eval("(" + sys.argv[1] + ")") else 1)' "$3" || fail "$1: $3
  got: ${2:0:2000}"
}
logged() { grep -qF -- "$1" "$base/tivoran-desktop.log"; }
# post PATH FILE: an authenticated POST of a body file from pc; sets $status and $body.
post() {
  status=$(lab_exec pc curl -s --noproxy '*' -o "$tmp/body" -w '%{http_code}' -X POST \
    -H 'X-Tivoran-Client: 1' -H "Authorization: Bearer $token" --data-binary @"$2" \
    "http://127.0.0.1:$port$1")
  body=$(cat "$tmp/body")
}

world=$run/wifi/world.json
"$rows_tool" "$world" >"$tmp/rows.json" || die "wifi_rows failed"
"$rows_tool" "$world" base64 >"$tmp/rows64.json" || die "wifi_rows base64 failed"
lab_daemon_start "$daemon"

# --- the scan: the world's networks, less the hidden one and the one without HT elements
post /wifi/scan "$tmp/rows.json"
[ "$status" = 200 ] || fail "scan: status $status $body"
check "scan: networks" "$body" '
sorted(n["bssid"] for n in j["wifis"]) == ["02:74:76:41:50:01", "02:74:76:41:50:02",
  "02:74:76:41:50:03", "02:74:76:41:50:11", "0a:1b:2c:3d:4e:51"]'
check "scan: the connected network, completed by netsh" "$body" '
[(n["ssid"], n["channel"], n["channelBand"], n["channelWidth"], n["security"], n["clients"],
  n["utilization"], n["wifiType"], n["frequencyInfo"]["central"], n["mcsInfo"]["ss"])
 for n in j["wifis"] if n["isConnected"]] == [("TivoranLab", 36, 5000, 80, "WPA2-PSK", 3, 20, 6,
 5210, 2)]'
check "scan: 6 GHz 320 MHz and 5 GHz 160 MHz" "$body" '
{n["bssid"]: (n["channel"], n["channelBand"], n["channelWidth"], n["frequencyInfo"]["central"],
  n["wifiType"]) for n in j["wifis"]}["02:74:76:41:50:03"] == (37, 6000, 320, 6105, 7) and
{n["bssid"]: (n["channelWidth"], n["frequencyInfo"]["central"]) for n in j["wifis"]}[
  "02:74:76:41:50:11"] == (160, 5570)'
check "scan: channel health of all three bands" "$body" '
sorted(j["channelHealth"]) == ["2400", "5000", "6000"] and
j["channelHealth"]["6000"]["320"]["37"] in ("excellent", "good", "fair", "poor")'
logged "INFO: Start Wifi Scan" || fail "scan: no start line"
logged "INFO: Scanned 5" || fail "scan: no count line"

# The console's device list arrives in the background; later scans recognise its access point.
found=""
for _ in $(seq 1 50); do
  post /wifi/scan "$tmp/rows64.json"
  if JSON="$body" python3 -c '
import json, os, sys
j = json.loads(os.environ["JSON"])
sys.exit(0 if any(n["varnoData"]["name"] == "Lab Access Point" for n in j["wifis"]) else 1)'; then
    found=1
    break
  fi
  sleep 0.1
done
[ -n "$found" ] || fail "scan: the console's access point was never recognised: ${body:0:400}"
check "scan: the console's radios" "$body" '
sorted(n["bssid"] for n in j["wifis"] if n["varnoData"]["mac"] == "02:74:76:41:50:00") ==
  ["02:74:76:41:50:01", "02:74:76:41:50:02", "02:74:76:41:50:03", "02:74:76:41:50:11"]'
grep -q '"path": "/proxy/devices"' "$run/logs/gateway-requests.log" ||
  fail "the console's device list was not asked for"

# --- the connected network and its neighbourhood
post /networking/connectedInterface/topology "$tmp/rows.json"
[ "$status" = 200 ] || fail "topology: status $status $body"
check "topology" "$body" '
j["bssid"] == "02:74:76:41:50:01" and j["isConnected"] and len(j["topology"]) == 4 and
not any(n["isConnected"] for n in j["topology"]) and j["rxRateBps"] == 150125000 and
j["txRateBps"] == 120062500 and j["sku"] == "VA-6" and j["clients"] == 7 and
j["address"] is None and j["defaultGwMaybe"] == ""'

cp "$world" "$tmp/world.json"
python3 - "$world" <<'PY'
import json, sys
w = json.load(open(sys.argv[1]))
w["interface"]["connected"] = None
json.dump(w, open(sys.argv[1], "w"))
PY
post /networking/connectedInterface/topology "$tmp/rows.json"
expect "topology, not connected" 400 '{"error":"Cant get connected interface topology:  wifiIsntConnected\n"}'
cp "$tmp/world.json" "$world"

# --- netsh failing
python3 - "$world" <<'PY'
import json, sys
w = json.load(open(sys.argv[1]))
w["scanError"] = 21
json.dump(w, open(sys.argv[1], "w"))
PY
post /wifi/scan "$tmp/rows.json"
expect "scan, netsh failing" 400 '{"error":"Cant Scan WiFi:  exit status 1\n"}'
logged "ERROR: tivoran-discovery: error on 'netsh.exe wlan show networks mode=Bssid': exit status 1" ||
  fail "netsh's failure not logged"
cp "$tmp/world.json" "$world"

# --- bad bodies
head -c 50000000 /dev/zero | tr '\0' '1' >"$tmp/huge.json"
post /wifi/scan "$tmp/huge.json"
[ "$status" = 413 ] || fail "50 MB body: status $status"
python3 -c 'import json; print(json.dumps({"windows": [{"ssid": "a"}] * 100000}))' >"$tmp/many.json"
post /wifi/scan "$tmp/many.json"
expect "100,000 rows" 400 '{"error":"Cant Scan WiFi:  too many scan rows: more than 4096\n"}'
python3 - "$tmp/rows.json" >"$tmp/random.json" <<'PY'
import json, random, sys
rows = json.load(open(sys.argv[1]))["windows"]
rng = random.Random(7)
for i in range(300):
    rows.append({"ssid": "r%d" % i, "bss_id": "02:00:00:00:%02x:%02x" % (i >> 8, i & 255),
                 "rssi": rng.randint(-128, 127),
                 "information_frame": [rng.randint(0, 255) for _ in range(rng.randint(0, 400))]})
print(json.dumps({"windows": rows}))
PY
post /wifi/scan "$tmp/random.json"
[ "$status" = 200 ] || fail "random elements: status $status ${body:0:300}"
check "random elements: the world's networks stay" "$body" '
{"02:74:76:41:50:01", "0a:1b:2c:3d:4e:51"} <= {n["bssid"] for n in j["wifis"]}'
echo '{"windows":[{"ssid":"a","bss_id":"02:00:00:00:00:01","rssi":200}]}' >"$tmp/rssi.json"
post /wifi/scan "$tmp/rssi.json"
expect "RSSI out of range" 400 \
  '{"error":"Cant Scan WiFi:  json: cannot unmarshal number 200 into field \"rssi\" of type int\n"}'
post /wifi/scan "$tmp/rows.json"
[ "$status" = 200 ] || fail "the daemon no longer scans after the bad bodies: $status"

# Sanitizer builds of the daemon report into its log.
! grep -qE "WARNING: ThreadSanitizer|ERROR: AddressSanitizer|runtime error:" "$base/tivoran-desktop.log" ||
  fail "the daemon's log holds a sanitizer report"

lab_end "Wi-Fi scan lab test"
