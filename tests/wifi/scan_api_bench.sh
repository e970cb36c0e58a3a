#!/usr/bin/env bash
# POST /wifi/scan over the real API: two builds of the daemon side by side in one lab, their
# runs alternated, so that both meet the same load of the machine.
#
#   tests/wifi/scan_api_bench.sh NEW_DAEMON BASE_DAEMON [RUNS] [REQUESTS] [WIFI_ROWS]
#
# The rows are the beacons of a Wi-Fi world of 300 access points (802.11n to 802.11be, 20 to
# 320 MHz, all three bands; as the route benchmark wifiscan_route_bench), netsh is the stand-in
# program printing the same world, and the console's device list comes from the lab's gateway.
# Each of RUNS rounds (10) posts REQUESTS (200) scans of 300 rows to each daemon, one request
# at a time on one connection, the order of the two daemons swapped every round; then the same
# with no rows (the fixed cost of a scan: both netsh listings, the channel health, the answer).
# Prints p50 and p99 of each build and their ratio. Both daemons run in the lab's pc namespace.
set -uo pipefail
new=$(realpath "$1")
old=$(realpath "$2")
runs=${3:-10}
requests=${4:-200}
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
rows_tool=$(realpath "${5:-$(dirname "$new")/../../tests/wifi/wifi_rows}")
source "$src/lab/testlib.sh"
lab_begin
lab_start wifi gateway

world=$run/wifi/world.json
python3 - "$world" <<'PY'
import json, sys
w = json.load(open(sys.argv[1]))
kinds = [("2.4", 1, "n", 20), ("2.4", 6, "ax", 40), ("2.4", 11, "be", 20), ("5", 36, "ac", 80),
         ("5", 149, "ax", 80), ("5", 100, "ac", 160), ("5", 44, "be", 160), ("6", 37, "be", 320),
         ("6", 5, "ax", 160), ("6", 21, "ax", 80)]
aps = []
for i in range(300):
    band, channel, standard, width = kinds[i % 10]
    aps.append({"ssid": "bench-%d" % i, "bssid": "02:10:00:00:%02x:%02x" % (i >> 8, i & 255),
                "rssi": -40 - i % 50, "band": band, "channel": channel, "standard": standard,
                "width": width, "streams": 1 + i % 4, "authentication": "WPA2-Personal",
                "cipher": "CCMP", "stations": i % 30, "utilization": i % 256})
w["accessPoints"] = aps
w["interface"]["connected"]["bssid"] = aps[7]["bssid"]
json.dump(w, open(sys.argv[1], "w"))
PY
"$rows_tool" "$world" >"$tmp/rows.json" || die "wifi_rows failed"
echo '{"windows":[]}' >"$tmp/none.json"
printf 'lab-machine-guid-0001\n' >"$tmp/machine-id"

# start NAME DAEMON PORT: a daemon in pc with a base folder and token socket of its own.
start() {
  local name=$1 daemon=$2 p=$3 b=$tmp/base-$1
  mkdir -p "$b"
  # shellcheck disable=SC2046
  lab_service "$name" pc env $(grep -E '^[A-Z_]+=' "$run/lab.env") BASE="$b" API_PORT="$p" \
    TIVORAN_AUTH_SOCKET="$b/auth.sock" TIVORAN_MACHINE_ID_FILE="$tmp/machine-id" \
    bash -c 'bash "$0" && exec "$1"' "$lab_src/lab/assert-in-lab.sh" "$daemon"
  lab_on_exit "lab_stop $name"
  local i
  for ((i = 0; i < 200; i++)); do
    [ -S "$b/auth.sock" ] && lab_exec pc curl -s --noproxy '*' -o /dev/null "http://127.0.0.1:$p/" &&
      return 0
    sleep 0.1
  done
  die "$name did not serve: $(tail -n 5 "$run/logs/$name.log" 2>/dev/null)"
}
start base "$old" 63151
start new "$new" 63152

lab_exec pc python3 - "$tmp" "$runs" "$requests" <<'PY' || fail "the benchmark did not run"
import http.client, socket, sys, time
tmp, runs, requests = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
daemons = {"base": 63151, "new": 63152}

def token(name):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(5)
    s.connect(f"{tmp}/base-{name}/auth.sock")
    data = b""
    while chunk := s.recv(256):
        data += chunk
    return data.decode().strip()

conns = {}
for name, port in daemons.items():
    conns[name] = (http.client.HTTPConnection("127.0.0.1", port, timeout=30), token(name))

def post(name, body):
    conn, tok = conns[name]
    start = time.perf_counter()
    conn.request("POST", "/wifi/scan", body, {"X-Tivoran-Client": "1",
                 "Authorization": "Bearer " + tok, "Content-Type": "application/json"})
    answer = conn.getresponse()
    data = answer.read()
    elapsed = (time.perf_counter() - start) * 1000
    if answer.status != 200:
        sys.exit(f"{name}: {answer.status} {data[:200]!r}")
    return elapsed, data

def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, len(values) * p // 100)]

for label, path, count in (("300 rows", "rows.json", requests), ("0 rows", "none.json", requests)):
    body = open(f"{tmp}/{path}", "rb").read()
    times = {name: [] for name in daemons}
    for name in daemons:  # warm-up: the first scans ask the console for its device list
        for _ in range(5):
            post(name, body)
    networks = {name: post(name, body)[1].count(b'"ssid"') for name in daemons}
    for r in range(runs):
        order = ["base", "new"] if r % 2 == 0 else ["new", "base"]
        for name in order:
            times[name] += [post(name, body)[0] for _ in range(count)]
    base50, base99 = pct(times["base"], 50), pct(times["base"], 99)
    new50, new99 = pct(times["new"], 50), pct(times["new"], 99)
    print(f"{label} ({len(body) // 1000} kB body, {networks['new']} networks; "
          f"{runs} runs of {count} requests each):")
    print(f"  base  p50 {base50:7.2f} ms  p99 {base99:7.2f} ms")
    print(f"  new   p50 {new50:7.2f} ms  p99 {new99:7.2f} ms")
    print(f"  new/base  p50 {new50 / base50:.2f}x  p99 {new99 / base99:.2f}x")
    if networks["new"] != networks["base"]:
        print(f"  networks differ: base {networks['base']}, new {networks['new']}")
PY

lab_end "Wi-Fi scan API benchmark"
