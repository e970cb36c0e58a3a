#!/usr/bin/env bash
# LAN discovery end to end: the daemon in pc with the lab's devices (lab/devices), the gateway
# console (lab/gateway), the fingerprint database (lab/fingerprint) and pc's Wi-Fi link
# (lab/wifi). POST /discovery/start, the "discovery" frames of the WebSocket compared with the
# lab (check_frames.py), POST /discovery/stop within the bound of the probes in flight and with
# no task or process of discovery left; then some devices leave and a new run must not name them.
# Usage: discovery_lab_test.sh path/to/daemon
set -uo pipefail
daemon=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
ieee=${TV_IEEE_DATA_DIR:-/usr/share/ieee-data}
source "$src/lab/testlib.sh"
lab_begin
lab_start devices fingerprint gateway wifi
table=$src/lab/devices/devices.json
log=$base/tivoran-desktop.log

lab_daemon_start "$daemon"
pid=$(cat "$run/pids/daemon.pid")
frames=$tmp/frames
: >"$frames"
lab_service frames pc /usr/bin/python3 "$src/tests/speedtest/ws_frames.py" "ws://127.0.0.1:$port/ws" "$token" "$frames"
lab_wait_log frames connected || die "the WebSocket recorder did not connect: $(cat "$run/logs/frames.log")"
sleep 0.5 # the connection becomes the current client just after its upgrade

gw_wifi_mac=$(lab_exec gw cat /sys/class/net/tvgw2/address)
cat >"$tmp/interfaces.json" <<JSON
[{"net": "198.18.0.0/24", "address": "198.18.0.10",
  "gateway": $(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["gateway"]))' "$table")},
 {"net": "198.18.1.0/24", "address": "198.18.1.10", "gateway": {"ip": "198.18.1.1", "mac": "$gw_wifi_mac"}}]
JSON

count() { grep -c -- "$1" "$log" 2>/dev/null || true; }
# wait_count TEXT N SECONDS: until the log holds TEXT at least N times.
wait_count() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    [ "$(count "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
threads() { ls "/proc/$pid/task" | wc -l; }

threads_before=$(threads)

# run NAME GONE: one run up to the end of both interfaces' first scans, then a stop; its frames
# are compared with the lab without the devices in GONE (comma-separated addresses).
run() {
  : >"$frames"
  local second stopped t0 ms
  second=$(count "workers with 750ms timeout")
  stopped=$(count "DISCOVERY API: Stopping discovery loop")
  lab_api POST /discovery/start
  expect "$1: start" 200 '{"result": "ok"}'
  # Both interfaces have begun their second scan: their first scans are over and sent.
  wait_count "workers with 750ms timeout" $((second + 2)) 60 || fail "$1: the first scans did not end"
  t0=$(date +%s%N)
  lab_api POST /discovery/stop
  expect "$1: stop" 200 '{"result": "ok"}'
  wait_count "DISCOVERY API: Stopping discovery loop" $((stopped + 1)) 10 || fail "$1: the loop did not stop"
  ms=$((($(date +%s%N) - t0) / 1000000))
  echo "$1: the loop ended $ms ms after the stop"
  # The probes in flight of the second scan (three of at most 750 ms) are the bound; the rest
  # of that scan would take half a minute, so the check leaves room for a loaded machine.
  [ "$ms" -lt 15000 ] || fail "$1: the loop took $ms ms to stop"
  sleep 0.3
  python3 "$here/check_frames.py" --frames "$frames" --table "$table" \
    --console "$src/lab/gateway/console.json" --db "$src/lab/fingerprint/public.json" \
    --ieee "$ieee" --static-host fingerprint.lab.test --interfaces "$tmp/interfaces.json" \
    --gone "$2" || fail "$1: the frames differ from the lab"
}

run "first run" ""
for _ in $(seq 50); do [ "$(threads)" -le "$threads_before" ] && break; sleep 0.1; done
[ "$(threads)" -le "$threads_before" ] || fail "threads after the stop: $(threads), before the start: $threads_before"
[ -z "$(pgrep -P "$pid")" ] || fail "processes left: $(pgrep -a -P "$pid")"

# Icons of a maker's device (fingerprint database) and of a console device, as the pages load them.
small=$(python3 -c '
import json, sys
for l in open(sys.argv[1]):
    d = json.loads(l)["payload"]["device"]
    if d["net"]["ip"] == "198.18.0.2" and d["icon"]["sourceSmall"] and "varno" not in d["discoveryType"]:
        print(d["icon"]["sourceSmall"]); break' "$frames")
for url in "$small" https://fingerprint.lab.test/fingerprint/0/4101_257x257.png; do
  got=$(lab_exec pc curl -s --cacert "$run/ca/ca.pem" -o /dev/null -w '%{http_code} %{content_type}' "$url")
  [ "$got" = "200 image/png" ] || fail "icon $url: $got"
done

# Devices that leave between runs are not named again.
gone=$(python3 -c '
import json, sys
print(",".join(d["ip"] for d in json.load(open(sys.argv[1]))["devices"] if d.get("leaves")))' "$table")
[ -n "$gone" ] || fail "the device table has no leaving devices"
for ip in ${gone//,/ }; do ip -n "$(lab_ns lan)" link set "tvlan-d${ip##*.}" down; done
run "after some devices left" "$gone"

grep -E "ThreadSanitizer|AddressSanitizer|runtime error" "$run/logs/daemon.log" "$log" && fail "sanitizer reports"
lab_end "discovery in the lab"
