#!/usr/bin/env bash
# Speed tests end to end against the real daemon in pc: the directory (behind backend.lab.test)
# and three test servers in wan over HTTPS with the lab's CA, the gateway's LAN throughput server
# in gw. A frame reader plays the pages' WebSocket.
#   classic test: frames in order and shape, the directory receiving the exact report;
#   cancel mid-download: frames stop, connections close, the next test runs cleanly;
#   two starts in a row: only the second test's frames;
#   throughput against the gateway, then with its server down against the nearest internet
#   server, stopped when the desktop application is gone;
#   a WebSocket client that stops reading: the test runs to its report.
# Usage: speedtest_lab_test.sh path/to/daemon
set -uo pipefail
daemon=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
source "$src/lab/testlib.sh"
lab_begin

export TV_BUILD_DIR=${TV_BUILD_DIR:-$(cd "$(dirname "$daemon")/../.." && pwd)}
lab_start speedtest lanspeed

# The desktop application's process, as PowerShell's Get-Process reports it: running or gone,
# switched by rewriting the fixture (the other command lines come from the live namespace).
fixtures=$tmp/wincmd
mkdir -p "$fixtures"
app() {
  if [ "$1" = running ]; then
    printf '%s\r\n' "" "Handles  NPM(K)    PM(K)      WS(K)     CPU(s)     Id  SI ProcessName" \
      "-------  ------    -----      -----     ------     --  -- -----------" \
      "    512      40    81920     120000       2.50   4242   1 tivoran-desktop" "" >"$fixtures/process.txt"
    echo '{"powershell -Command Get-Process -Name '"'"'tivoran-desktop'"'"'": {"stdout": "process.txt"}}' >"$fixtures/index.json.new"
  else
    echo '{"powershell -Command Get-Process -Name '"'"'tivoran-desktop'"'"'": {"exitCode": 1, "stderr": "Get-Process : Cannot find a process with the name \"tivoran-desktop\"."}}' >"$fixtures/index.json.new"
  fi
  mv "$fixtures/index.json.new" "$fixtures/index.json"
}
app running

# The shipped settings beside the daemon, phases shortened for the test.
cp "$(dirname "$daemon")/.env" "$base/.env"
lab_daemon_start "$daemon" SPEED_DURATION_MIN_MILLIS=1500 SPEED_DURATION_MAX_MILLIS=3000 \
  APP_RUNNING_CHECK_SECONDS=0 TIVORAN_WINCMD_FIXTURES="$fixtures"

frames=$tmp/frames.jsonl
: >"$frames"
lab_service wsreader pc /usr/bin/python3 "$here/ws_frames.py" "ws://127.0.0.1:$port/ws" "$token" "$frames"
lab_wait_log wsreader connected || die "the frame reader did not connect: $(cat "$run/logs/wsreader.log")"

lines() { wc -l <"$frames"; }
# wait_frame TYPE FROM [TENTHS]: until a frame of TYPE appears after line FROM.
wait_frame() {
  local i
  for ((i = 0; i < ${3:-400}; i++)); do
    tail -n +"$(($2 + 1))" "$frames" | grep "\"type\":\"$1\"" >/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# progress_after FROM: progress frames after line FROM.
progress_after() { tail -n +"$(($1 + 1))" "$frames" | grep -c '"type":"speed_progress"'; }
directory_reports() { grep -c '"target":"/api/v2/results"' "$run/logs/speed-directory-requests.log" 2>/dev/null; }
# Established connections from pc to port $1.
connections_to() { lab_exec pc ss -Htn state established "( dport = :$1 )" | wc -l; }
api_ok() {
  lab_api POST "$1"
  expect "POST $1" 200 '{}'
}

# --- a classic test: frames in order and shape, and the report the directory receives
from=$(lines)
api_ok /speed/classic
wait_frame speed_finished "$from" || die "no speed_finished: $(tail -n 3 "$frames")"
sleep 0.5
read -r ping down up names < <(python3 "$here/frames_check.py" "$frames" "$from" classic) ||
  fail "classic frames: $(python3 "$here/frames_check.py" "$frames" "$from" classic)"
for i in $(seq 50); do [ "$(directory_reports)" = 1 ] && break; sleep 0.1; done
[ "$(directory_reports)" = 1 ] || fail "the directory got $(directory_reports) reports"
python3 - "$run/logs/speed-directory-requests.log" "$ping" "$down" "$up" "$names" <<'PY' || fail "the report"
import json, sys
log, ping, down, up, names = sys.argv[1:6]
# The lab's servers are "Lab Net N" at https://speedN.lab.test.
urls = ["https://speed%s.lab.test" % n.split()[-1] for n in names.split("|")]
report = [json.loads(l) for l in open(log) if '"/api/v2/results"' in l][-1]
want = ('{"source":"desktop","platform":"windows","servers":%s,"latency":%s,"download":%s,"upload":%s,'
        '"env":{"appName":"Tivoran Desktop","appVersion":"","os":"windows","util":"not_set",'
        '"utilArch":"amd64","utilVersion":"not_set"}}') % (json.dumps(urls, separators=(",", ":")), ping, down, up)
if report["method"] != "POST" or report["bodyHead"] != want:
    print("report %s %s\n  want %s" % (report["method"], report["bodyHead"], want))
    sys.exit(1)
PY
for n in 1 2 3; do
  grep -q '"target":"/download' "$run/logs/speed$n-requests.log" && grep -q '"target":"/upload' "$run/logs/speed$n-requests.log" ||
    fail "speed$n.lab.test did not serve both phases"
done

# --- cancel mid-download: frames stop, every connection closes, the next test runs cleanly
from=$(lines)
api_ok /speed/classic
for i in $(seq 300); do [ "$(progress_after "$from")" -ge 3 ] && break; sleep 0.1; done
[ "$(progress_after "$from")" -ge 3 ] || die "no download progress to cancel"
api_ok /speed/cancel
sleep 0.5
stopped=$(lines)
sleep 1.5
[ "$(lines)" = "$stopped" ] || fail "frames after the cancel: $(tail -n +"$((stopped + 1))" "$frames" | sed -n 1,3p)"
tail -n +"$((from + 1))" "$frames" | grep speed_finished >/dev/null && fail "a cancelled test sent speed_finished"
[ "$(connections_to 443)" = 0 ] || fail "connections to the test servers after the cancel: $(connections_to 443)"
grep -q "Speed: canceling speedtest" "$base/tivoran-desktop.log" || fail "the cancel is not logged"

# --- two starts in a row: the first is cancelled before it told anything, the second runs whole
from=$(lines)
api_ok /speed/classic
api_ok /speed/classic
wait_frame speed_finished "$from" || die "no speed_finished after two starts"
sleep 1
python3 "$here/frames_check.py" "$frames" "$from" classic >/dev/null ||
  fail "two starts: $(python3 "$here/frames_check.py" "$frames" "$from" classic)"

# --- throughput against the gateway's server
from=$(lines)
api_ok /speed/throughput
for i in $(seq 200); do [ "$(progress_after "$from")" -ge 15 ] && break; sleep 0.1; done
api_ok /speed/cancel
sleep 0.5
read -r count last < <(python3 "$here/frames_check.py" "$frames" "$from" throughput) ||
  fail "throughput frames: $(python3 "$here/frames_check.py" "$frames" "$from" throughput)"
[ "${count:-0}" -ge 15 ] && [ "${last:-0}" -gt 0 ] || fail "throughput: $count values, the last $last"
grep -q '"target":"/speedtest/lan/download' "$run/logs/lanspeed-requests.log" || fail "the gateway's server was not measured"
grep -q "Using gateway URL: http://198.18.0.1:8901/speedtest/lan" "$base/tivoran-desktop.log" || fail "the gateway URL is not logged"
[ "$(connections_to 8901)" = 0 ] || fail "connections to the gateway after the cancel"

# --- with the gateway's server down: the nearest internet server; the application check stops it
lab_stop lanspeed
before=$(grep -c '"target":"/download' "$run/logs/speed1-requests.log" "$run/logs/speed2-requests.log" "$run/logs/speed3-requests.log" | awk -F: '{s += $2} END {print s}')
from=$(lines)
api_ok /speed/throughput
for i in $(seq 200); do [ "$(progress_after "$from")" -ge 10 ] && break; sleep 0.1; done
[ "$(progress_after "$from")" -ge 10 ] || fail "no throughput values without the gateway's server"
grep -q "no gateway server evaluated, starting normal speedtest" "$base/tivoran-desktop.log" || fail "no fallback logged"
after=$(grep -c '"target":"/download' "$run/logs/speed1-requests.log" "$run/logs/speed2-requests.log" "$run/logs/speed3-requests.log" | awk -F: '{s += $2} END {print s}')
[ "$after" -gt "$before" ] || fail "no internet server measured in the fallback"
app gone
for i in $(seq 100); do
  grep -q "Speed: canceling speedtest" <(tail -n 20 "$base/tivoran-desktop.log") && break
  sleep 0.1
done
sleep 0.5
stopped=$(lines)
sleep 1.5
[ "$(lines)" = "$stopped" ] || fail "throughput frames after the application was gone"
tail -n +"$((from + 1))" "$frames" | grep -E 'speed_finished|speed_stage' >/dev/null && fail "throughput sent a stage or finish"
[ "$(connections_to 443)" = 0 ] || fail "connections left after the application check stopped the test"
app running

# --- a WebSocket client that stops reading: the test runs to its report, the API answers
lab_service wsstall pc /usr/bin/python3 "$here/ws_frames.py" "ws://127.0.0.1:$port/ws" "$token" --stall
lab_wait_log wsstall connected || die "the stalled client did not connect"
reports=$(directory_reports)
api_ok /speed/classic
for i in $(seq 300); do [ "$(directory_reports)" -gt "$reports" ] && break; sleep 0.1; done
[ "$(directory_reports)" -gt "$reports" ] || fail "the test did not reach its report with a stalled client"
lab_api GET /speed/classic
[ "$status" = 405 ] || fail "the API does not answer with a stalled client: $status"

lab_daemon_stop
lab_end "speed-test lab test"
