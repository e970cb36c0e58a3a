#!/usr/bin/env bash
# The VPN end to end in the lab, through the real daemon and its API in pc, with the fake cloud,
# the broker, coturn (lab/peerlink) and the console simulator behind its NAT (lab/console):
#   1. a console added by invitation, /wayspan/on, ping and a TCP transfer from pc to vhost
#      (198.18.31.10, behind the console) through the tunnel, "connection_statistics" frames with
#      growing counts, the status route, /wayspan/off: tunnel service, interface and file gone;
#   2. bad input and faults: malformed bodies, an unknown console, a console that refuses, one too
#      slow, the cloud failing, each answered with its id;
#   3. the console vanishing: the echo declares the session dead, the pages get {rx -1, tx -1}
#      and the VPN is stopped;
#   4. the desktop application exiting: the VPN is stopped;
#   5. on and off in quick succession from two clients: no tunnel left;
#   6. sign-out with the tunnel up stops it;
#   7. kill -9 of the daemon with the tunnel up, then a start: the sweep removes the tunnel;
#   8. no secret in any log.
# The daemon and a stand-in desktop application ("tivoran-desktop") run with a process table of
# their own, so that shells of other tests on this machine do not count as the application.
# It takes about two minutes: the echo's verdict on a vanished console alone takes some 15 s
# (2 s, then 11 reads of 1 s), and the daemon starts twice.
# Usage: vpn_lab_test.sh path/to/daemon
set -uo pipefail
daemon=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(dirname "$daemon")
export TV_BUILD_DIR=${TV_BUILD_DIR:-$src/build}
wincmd=$build/wincmd
if [ ! -x "$wincmd/sc" ] || [ ! -x "$wincmd/powershell" ] || [ ! -x "$build/WireGuard/wireguard.exe" ]; then
  echo "SKIP: no Windows-command and WireGuard stand-ins beside the daemon"
  exit 77
fi
for tool in wireguard-go wg iperf3 turnserver nsenter; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps.sh)"; exit 77; }
done
source "$src/lab/testlib.sh"
lab_begin

invitation=6a1f9e2c-3b4d-4e5f-8a7b-9c0d1e2f3a4b
console_secret=lab-console-secret-1
on_body="{\"InvitationSecret\":\"$invitation\"}"
export TIVORAN_SERVICE_STATE=$tmp/services
ln -s "$build/WireGuard" "$base/WireGuard"
ACCOUNT_ARGS="--access acc --refresh ref" lab_start account broker cloud peerlink console
for n in vcon vhost; do
  lab_exec "$n" bash "$src/lab/assert-in-lab.sh" || die "$n is not a lab namespace"
done
lab_service iperf vhost iperf3 -s -B 198.18.31.10

# --- a process table of the daemon's and the application's own: a holder as its first process
child_of() { awk '{print $1}' "/proc/$1/task/$1/children" 2>/dev/null; }
lab_service pidns pc unshare --pid --fork --mount-proc bash -c 'while :; do sleep 1; done'
holder=""
for _ in $(seq 50); do
  holder=$(child_of "$(cat "$run/pids/pidns.pid")")
  [ -n "$holder" ] && break
  sleep 0.1
done
[ -n "$holder" ] || die "no process table of our own"
lab_daemon_wrap=(nsenter -t "$holder" -p -m --)
cp /bin/sleep "$tmp/tivoran-desktop"
app_start() {
  lab_service app pc nsenter -t "$holder" -p -m -- "$tmp/tivoran-desktop" 100000
  for _ in $(seq 50); do
    app=$(child_of "$(cat "$run/pids/app.pid")")
    [ -n "$app" ] && [ "$(cat "/proc/$app/comm" 2>/dev/null)" = tivoran-desktop ] && return 0
    sleep 0.1
  done
  die "the stand-in application did not start"
}
app_start

settings=(TIVORAN_SERVICE_STATE="$TIVORAN_SERVICE_STATE" SERVICE_WAYSPAN_STATUS_TIMEOUT=5000
  SERVICE_WAYSPAN_ADD_TIMEOUT=30000 SERVICE_WAYSPAN_DELETE_TIMEOUT=10000
  SERVICE_WAYSPAN_ON_TIMEOUT=10000 SERVICE_WAYSPAN_OFF_TIMEOUT=10000
  SERVICE_WAYSPAN_CONNECTIONS_TIMEOUT=10000 APP_RUNNING_CHECK_SECONDS=2)
daemon_start() {
  lab_daemon_start "$daemon" "${settings[@]}"
  daemon_pid=$(child_of "$(cat "$run/pids/daemon.pid")")
  lab_service frames pc /usr/bin/python3 "$src/tests/speedtest/ws_frames.py" "ws://127.0.0.1:$port/ws" \
    "$token" "$tmp/frames"
  lab_wait_log frames connected || die "no WebSocket client: $(cat "$run/logs/frames.log")"
}
: >"$tmp/frames"
daemon_start
log=$base/tivoran-desktop.log
[ -n "${VPN_LAB_LOGS:-}" ] && lab_on_exit "mkdir -p $VPN_LAB_LOGS; cp -r $log $run/logs $tmp/frames $VPN_LAB_LOGS/"

# In the daemon's process table: the service stand-in records process ids as the daemon sees them.
in_pc() { lab_exec pc nsenter -t "$holder" -p -m -- env PATH="$wincmd:$PATH" "$@"; }
control() { printf '%s\n' "$1" >"$run/console/control"; }
# The tunnels of this service: services, interfaces and files.
tunnels() {
  in_pc powershell -NoProfile -Command "Get-Service -Name 'WireGuardTunnel\$*' -ErrorAction SilentlyContinue | Select-Object -ExpandProperty Name" 2>/dev/null | grep -o 'wgtvr[0-9a-f]*'
  lab_exec pc ip -o link show | grep -o 'wgtvr[0-9a-f]*'
  ls "$base" | grep -o '^wgtvr[0-9a-f]*\.conf'
}
# no_tunnel WHAT [SECONDS]: nothing of a tunnel is left, waiting at most SECONDS.
no_tunnel() {
  local left
  for _ in $(seq $((${2:-0} * 10 + 1))); do
    left=$(tunnels)
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  fail "$1: a tunnel is left: $left"
}
# frame_after N PYTHON: waits (20 s) for a "connection_statistics" frame after the first N that
# satisfies PYTHON over p; prints it.
frames_count() { wc -l <"$tmp/frames"; }
frame_after() {
  python3 - "$tmp/frames" "$1" "$2" <<'PY'
import json, sys, time
path, skip, want = sys.argv[1], int(sys.argv[2]), sys.argv[3]
deadline = time.time() + 20
while time.time() < deadline:
    lines = open(path).read().splitlines()[skip:]
    for line in lines:
        f = json.loads(line)
        p = f["payload"]
        if f["type"] == "connection_statistics" and eval(want):
            print(json.dumps(p))
            sys.exit(0)
    time.sleep(0.2)
sys.exit(1)
PY
}
vpn_on() {
  lab_api POST /wayspan/on "$on_body"
  [ "$status" = 200 ] && [[ "$body" == *'"state":"connection.state.established"'* ]] ||
    { fail "$1: /wayspan/on: $status $body"; return 1; }
  keys+=("$(sed -n 's/^[[:space:]]*PrivateKey = //p' "$base"/wgtvr*.conf 2>/dev/null)")
}
keys=()

# --- 1. the whole road
lab_api POST /sso/auth '{"accessToken":"acc","refreshToken":"ref","expiresIn":3600}'
[ "$status" = 200 ] || die "sign-in: $status $body"
lab_api POST /wayspan/consoles/add "{\"InvitationSecret\":\"$invitation\"}"
[ "$status" = 200 ] && [[ "$body" == *'"name":"Lab Console"'* ]] || die "add: $status $body"
skip=$(frames_count)
vpn_on "the road" || die "no tunnel"
[ -n "$(tunnels)" ] || fail "on answered but no tunnel is there"
lab_exec pc ping -c 3 -W 2 198.18.31.10 >/dev/null || fail "no ping through the tunnel"
lab_exec pc iperf3 -c 198.18.31.10 -n 8M >"$tmp/iperf.out" 2>&1 || fail "no TCP transfer: $(tail -n 3 "$tmp/iperf.out")"
first=$(frame_after "$skip" "p['invitationSecret'] == '$invitation' and p['rx'] > 0") ||
  fail "no statistics frame"
# The counters are the tunnel's own (wg), which may count a segmentation-offloaded burst short:
# half the transfer is proof enough that they see it.
big=$(frame_after "$skip" "p['rx'] + p['tx'] > 4000000") ||
  fail "the counters do not show the transfer: $(grep connection_statistics "$tmp/frames" | tail -n 1)"
python3 -c 'import json,sys; a, b = json.loads(sys.argv[1]), json.loads(sys.argv[2])
sys.exit(0 if b["rx"] > a["rx"] and b["tx"] > a["tx"] else 1)' "$first" "$big" 2>/dev/null ||
  fail "the counters do not grow: $first then $big"
lab_api GET /wayspan/connection/status
[ "$status" = 200 ] && [[ "$body" == *'"state":"connection.state.established"'* ]] || fail "status: $status $body"
lab_api POST /wayspan/off "$on_body"
[ "$status" = 200 ] && [[ "$body" == *'"state":"connection.state.void"'* ]] || fail "off: $status $body"
no_tunnel "after off"

# --- 2. bad input and faults, each with its id
lab_api POST /wayspan/on '{'
expect "on, not JSON" 400 '{"error":"WAYSPAN_BODY_PARSE_FAILED"}'
lab_api POST /wayspan/consoles/remove '{"InvitationSecrets":"x"}'
expect "remove, wrong type" 400 '{"error":"Cant parse body"}'
lab_api POST /wayspan/on '{"InvitationSecret":"00000000-0000-4000-8000-000000000000"}'
expect "on, unknown console" 400 '{"error":"WAYSPAN_CONNECTION_NOT_FOUND"}'
control refuse
lab_api POST /wayspan/on "$on_body"
expect "on, console refuses" 400 '{"error":"WAYSPAN_ICE_CONFIG_FAILED"}'
control "slow 12000"
skip=$(frames_count)
lab_api POST /wayspan/on "$on_body"
expect "on, console too slow" 400 '{"error":"WAYSPAN_CONNECTION_TIMEOUT"}'
frame_after "$skip" "p['rx'] == -1 and p['tx'] == -1" >/dev/null || fail "no failed-session frame after a time-out"
control ""
lab_exec wan curl -s --cacert "$run/ca/ca.pem" -o /dev/null https://198.19.0.12/_lab/behave \
  -d '{"method":"POST","path":"^/wayspan$","action":"status","status":500,"count":1}'
lab_api POST /wayspan/on "$on_body"
expect "on, cloud fails" 400 '{"error":"WAYSPAN_ICE_CONFIG_FAILED"}'
no_tunnel "after the failures" 5

# --- 3. the console vanishes mid-session
vpn_on "vanish" && {
  skip=$(frames_count)
  frame_after "$skip" "p['rx'] > 0" >/dev/null || fail "vanish: no statistics before"
  skip=$(frames_count)
  start=$(date +%s)
  control vanish
  frame_after "$skip" "p['rx'] == -1 and p['tx'] == -1" >/dev/null || fail "vanish: the pages were not told"
  took=$(($(date +%s) - start))
  # 1.5 s pause, 11 reads of 1 s, the round's own time.
  [ "$took" -le 16 ] || fail "vanish: the session was declared dead after ${took} s"
  no_tunnel "vanish" 15
  lab_api GET /wayspan/connection/status
  [[ "$body" == *'"state":"connection.state.void"'* ]] || fail "vanish: status $body"
}
lab_stop console
lab_start console

# --- 4. the desktop application exits
vpn_on "app exit" && {
  kill "$app"
  no_tunnel "app exit" 15
  grep -qE "App isn't running while wayspan is active|App is not running, stopping wayspan" "$log" ||
    fail "app exit: no line says why the VPN stopped"
}
app_start

# --- 5. on and off from two clients at once
for c in 1 2; do
  (
    for i in 1 2 3; do
      for route in on off; do
        code=$(lab_exec pc curl -s -o "$tmp/race-$c" -w '%{http_code}' -X POST -H 'X-Tivoran-Client: 1' \
          -H "Authorization: Bearer $token" --data-binary "$on_body" "http://127.0.0.1:$port/wayspan/$route")
        echo "$route $code $(cat "$tmp/race-$c")" >>"$tmp/race-$c.log"
      done
    done
  ) &
done
wait
grep -v -E '^(on|off) 200 |^on 400 \{"error":"WAYSPAN_CONTEXT_CANCELLED"\}' "$tmp"/race-*.log &&
  fail "unexpected answers in the race"
lab_api POST /wayspan/off "$on_body"
no_tunnel "after the race" 5

# --- 6. sign-out with the tunnel up
vpn_on "sign-out" && {
  lab_api POST /sso/auth '{}'
  [ "$status" = 200 ] || fail "sign-out: $status $body"
  no_tunnel "sign-out"
}

# --- 7. kill -9 with the tunnel up, then a start
vpn_on "crash" && {
  name=$(tunnels | head -n 1)
  kill -9 "$daemon_pid"
  for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
  in_pc sc query "WireGuardTunnel\$$name" | grep -q RUNNING || fail "the tunnel did not outlive the daemon"
  lab_stop frames
  daemon_start
  for _ in $(seq 100); do grep -qF "Orphan sweep: tunnel service WireGuardTunnel\$$name removed" "$log" && break; sleep 0.1; done
  no_tunnel "after the sweep" 5
}
lab_daemon_stop

# --- 8. no secret in any log
sessions=$(python3 -c 'import json,sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r["method"] == "POST" and r["path"] == "/wayspan":
        info = json.loads(r["body"])["payload"].get("client_info")
        if info: print(info["stun_session_secret"])' "$run/logs/cloud-requests.log" | sort -u)
[ -n "$sessions" ] || fail "no session secret seen at the cloud"
for f in "$log" "$run/logs/daemon.log" "$TIVORAN_SERVICE_STATE"/wireguard/*.log; do
  [ -f "$f" ] || continue
  for s in "$invitation" "$console_secret" "Bearer acc" "${keys[@]}" $sessions; do
    [ -n "$s" ] && grep -qF -- "$s" "$f" && fail "$(basename "$f") holds a secret"
  done
done
lab_end "VPN lab test"
