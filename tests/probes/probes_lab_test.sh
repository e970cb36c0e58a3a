#!/usr/bin/env bash
# The connectivity probes and the networking and ping routes against the daemon in the lab:
#   - /ping/combined over a gw–wan link shaped by the lab's relay (known delay, then every third
#     echo request dropped) and with the gateway dropping ICMP;
#   - /ping/dns_ping with the lab's three resolvers answering, failing or down;
#   - POST /ping/set, then "ping_result" frames in target order, -1 for what does not resolve
#     or answer; a WebSocket that ends empties the targets; bad bodies and 10,000 targets;
#   - /networking/interfaces and /networking/hostname through the 301 the pages meet,
#     /networking/connectedInterface/dns_latency, /networking/topology/{ip} against the console.
# Usage: probes_lab_test.sh path/to/daemon
set -uo pipefail
daemon=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
source "$src/lab/testlib.sh"
[ -x "${TV_BUILD_DIR:-$src/build}/lab/probes/link_relay" ] ||
  { echo "skipped: lab/probes/link_relay is not built (libnetfilter-queue-dev)"; exit 77; }
/usr/bin/python3 -c 'import websocket' 2>/dev/null || { echo "skipped: python3-websocket missing"; exit 77; }
lab_begin
lab_start gateway probes
ctl() { bash "$src/lab/probes/ctl.sh" "$@"; }

# check WHAT JSON PYTHON: PYTHON (over j, the parsed JSON) must hold.
check() {
  JSON="$2" python3 -c '
import json, os, sys
j = json.loads(os.environ["JSON"])
sys.exit(0 if eval(sys.argv[1]) else 1)' "$3" || fail "$1: $3
  got: $2"
}
logged() { grep -qF -- "$1" "$base/tivoran-desktop.log"; }

lab_daemon_start "$daemon" SPEED_PING_INTERVAL_MILLIS=200

# --- combined ping
ctl link 15 0  # 15 ms each way: a round trip of 30 ms to wan hosts (a loaded machine adds some)
lab_api GET /ping/combined
[ "$status" = 200 ] || fail "combined: status $status $body"
check "combined, 30 ms shaped" "$body" \
  'j["internet"]["loss"] == 0 and 28 <= j["internet"]["ping"] <= 45 and j["gateway"]["loss"] == 0 and 1 <= j["gateway"]["ping"] <= 15 and j["dnsLatency"] >= 0'
[ "${body: -1}" = $'\n' ] || fail "combined: no line feed after the JSON"
logged "INFO: gatewayIP 198.18.0.1" || fail "combined: gatewayIP not logged"

ctl link 0 3  # every third echo request toward wan is dropped
lab_api GET /ping/combined
check "combined, one of three lost" "$body" \
  'j["internet"]["loss"] == (3 - 2) / 3 * 100 and j["internet"]["ping"] >= 1 and j["gateway"]["loss"] == 0'
ctl link 0 1
ctl gateway-icmp drop
lab_api GET /ping/combined
check "combined, all lost and gateway silent" "$body" \
  'j["internet"] == {"loss": 100, "ping": 0} and j["gateway"] == {"loss": 100, "ping": 0}'
ctl gateway-icmp answer
ctl link 0 0

# --- DNS check
dns_case() {  # WHAT WANT MODE1 MODE2 MODE3 [LOG LINE]
  ctl resolver 1 "$3"
  ctl resolver 2 "$4"
  ctl resolver 3 "$5"
  : >"$tmp/mark"
  local before
  before=$(wc -l <"$base/tivoran-desktop.log")
  lab_api GET /ping/dns_ping
  expect "dns_ping: $1" 200 "$2"
  if [ -n "${6:-}" ]; then
    tail -n +"$((before + 1))" "$base/tivoran-desktop.log" | grep -F -- "$6" >/dev/null || fail "dns_ping: $1: no line '$6'"
  fi
}
dns_case "all answer" true answer answer answer "Internet connectivity confirmed: check.lab.test. via 198.19.0.53:53"
dns_case "only the third answers" true servfail empty answer \
  "Internet connectivity confirmed: check.lab.test. via 198.19.0.55:53"
dns_case "garbage and a cut message" true garbage truncated answer \
  "DNS check failed with 198.19.0.54:53 after"
dns_case "none answers, TCP reachable" false servfail empty truncated \
  "WARNING: DnsPing: all DNS queries failed but TCP 198.19.0.53:53 reachable"
dns_case "none answers, TCP refused" false down servfail garbage \
  "WARNING: DnsPing: all DNS queries failed AND TCP 198.19.0.53:53 unreachable (dial tcp: Connection refused)"
for i in 1 2 3; do ctl resolver "$i" answer; done

# --- ping loop
targets='[{"id":"gw","name":"Gateway","iconUrl":"i","pingUrl":"198.18.0.1"},
          {"id":"nx","name":"Nowhere","iconUrl":"i","pingUrl":"nowhere.lab.test"},
          {"id":"wan","name":"WAN","iconUrl":"i","pingUrl":"ping.lab.test"},
          {"id":"v4","name":"Not an address","iconUrl":"i","pingUrl":"300.1.2.3"}]'
frames=$(lab_exec pc /usr/bin/python3 "$here/ws_frames.py" "$port" "$token" 2 'len(p) == 4' "$targets") ||
  fail "ping loop: no frames for the set targets"
while read -r f; do
  check "ping loop frame" "$f" \
    '[r["id"] for r in j] == ["gw", "nx", "wan", "v4"] and j[0]["rtt"] >= 0 and j[1]["rtt"] == -1 and j[2]["rtt"] >= 0 and j[3]["rtt"] == -1'
done <<<"$frames"
logged "WARNING: PING: Invalid ping address nowhere.lab.test for ping target Nowhere." ||
  fail "ping loop: unresolvable name not logged"
# That connection ended: the next one sees empty lists.
frames=$(lab_exec pc /usr/bin/python3 "$here/ws_frames.py" "$port" "$token" 1 'True') || fail "ping loop: no frame"
[ "$frames" = "[]" ] || fail "ping loop: targets not emptied by the closed WebSocket: $frames"
logged "WS client disconnected - clearing ping targets" || fail "ping loop: no clearing line"

# --- /ping/set with bad bodies
lab_api POST /ping/set '[{"id":5}]'
expect "ping/set wrong type" 500 '{"result": "json: cannot unmarshal number 5 into field \"id\" of type string"}'
lab_api POST /ping/set '{"id":"x"}'
[ "$status" = 500 ] || fail "ping/set object: $status $body"
lab_api POST /ping/set ''
expect "ping/set empty body" 500 '{"result": "EOF"}'
lab_api POST /ping/set 'null'
expect "ping/set null" 200 '{"result": "ok"}'
# 10,000 targets, some with names of 10 KB (the whole body stays under the API's 32 MiB).
python3 -c 'import json; print(json.dumps([{"id":str(i),"name":"n\n","iconUrl":"","pingUrl":"x"*(10240 if i % 100 == 0 else 200)} for i in range(10000)]))' >"$tmp/many.json"
status=$(lab_exec pc curl -s --noproxy '*' -o "$tmp/body" -w '%{http_code}' -X POST -H 'X-Tivoran-Client: 1' \
  -H "Authorization: Bearer $token" --data-binary @"$tmp/many.json" "http://127.0.0.1:$port/ping/set")
[ "$status" = 200 ] || fail "ping/set 10,000 targets: $status"
# The loop is not stuck on them: a new list is pinged at once, and the service still answers.
frames=$(lab_exec pc /usr/bin/python3 "$here/ws_frames.py" "$port" "$token" 1 'len(p) == 1' \
  '[{"id":"gw","name":"g","iconUrl":"","pingUrl":"198.18.0.1"}]') || fail "ping loop stuck after 10,000 targets"
[ "$(grep -c 'PING: Invalid ping address' "$base/tivoran-desktop.log")" -lt 200 ] ||
  fail "ping loop: one log line per bad target"

# --- networking routes
auth=(-H 'X-Tivoran-Client: 1' -H "Authorization: Bearer $token")
body=$(lab_exec pc curl -s -L --noproxy '*' "${auth[@]}" "http://127.0.0.1:$port//networking/interfaces")
check "interfaces through the redirect" "$body" \
  'any("198.18.0.10" in i["address"] and i["defaultGwMaybe"] == "198.18.0.1" and i["default"] for i in j)'
body=$(lab_exec pc curl -s -L --noproxy '*' "${auth[@]}" "http://127.0.0.1:$port//networking/hostname")
[ "$body" = "{\"hostname\":\"$(lab_exec pc hostname)\"}" ] || fail "hostname: $body"
lab_api GET /networking/connectedInterface/dns_latency
[[ "$status" = 200 && "$body" =~ ^[0-9]+$ ]] || fail "dns_latency: $status $body"
lab_api GET /networking/topology/198.18.0.1
check "topology of the gateway" "$body" \
  'j["link_download_rate_kbps"] == 1000000 and [d["display_name"] for d in j["uplink_devices"]] == ["Lab Gateway", "Lab Switch"]'
lab_api GET /networking/topology/localhost
expect "topology of a name" 400 '{"error":"Can'"'"'t parse IP address"}'
echo error >"$run/gateway/mode"
lab_api GET /networking/topology/198.18.0.1
[[ "$status" = 400 && "$body" == '{"error":"Err loading from NET: '* ]] || fail "topology, console failing: $status $body"
echo normal >"$run/gateway/mode"

lab_end "probes lab test"
