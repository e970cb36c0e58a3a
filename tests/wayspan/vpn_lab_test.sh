#!/usr/bin/env bash
# The VPN end to end in the lab, through the real daemon and its API in pc, with the fake cloud,
# the broker, coturn (lab/peerlink) and the console simulator behind its NAT (lab/console):
#   1. a console added by invitation, /wayspan/on, ping and a TCP transfer from pc to vhost
#      (198.18.31.10, behind the console) through the tunnel, whose traffic to the console leaves
#      from the elected path's address (pc has its Wi-Fi link up: two interfaces),
#      "connection_statistics" frames with growing counts, the status route, /wayspan/off:
#      tunnel service, interface, file and pinned route gone;
#   2. bad input and faults: malformed bodies, an unknown console, a console that refuses, one too
#      slow, the cloud failing, each answered with its id;
#   3. the console vanishing: the echo declares the session dead, the pages get {rx -1, tx -1}
#      and the VPN is stopped;
#   4. the desktop application exiting: the VPN is stopped;
#   5. on and off in quick succession from two clients: no tunnel left; on pressed twice while
#      the first connects: the second wins, with a working tunnel;
#   5b. the relay: both sides behind port-randomising NATs, TURN on the console's side only:
#      the path goes through the console's relay, and the tunnel carries traffic;
#   6. sign-out with the tunnel up stops it;
#   7. kill -9 of the daemon with the tunnel up, then a start: the sweep removes the tunnel;
#   8. no secret in any log.
# It takes about two minutes: the echo's verdict on a vanished console alone takes some 15 s
# (2 s, then 11 reads of 1 s), and the daemon starts twice.
# Usage: vpn_lab_test.sh path/to/daemon
set -uo pipefail
source "$(dirname "$0")/vpnlib.sh"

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
vpn_signin_and_add
skip=$(frames_count)
vpn_on "the road" || die "no tunnel"
[ -n "$(tunnels)" ] || fail "on answered but no tunnel is there"
lab_exec pc ping -c 3 -W 2 198.18.31.10 >/dev/null || fail "no ping through the tunnel"
# The path's own address, so the console's NAT sees the mapping the path opened.
read -r path_local path_remote < <(sed -nE \
  's/.*Got connection ([0-9.]+):[0-9]+ <-> ([0-9.]+):[0-9]+.*/\1 \2/p' "$log" | tail -n 1)
[ -n "${path_remote:-}" ] || fail "no elected path in the log"
leaves=$(lab_exec pc ip -4 -o route get "$path_remote" | sed -nE 's/.* src ([0-9.]+).*/\1/p')
[ "$leaves" = "$path_local" ] ||
  fail "the tunnel's traffic to $path_remote leaves from $leaves, the elected path from $path_local"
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
[ -z "$(lab_exec pc ip -4 route show exact "$path_remote/32")" ] ||
  fail "the pinned route to $path_remote is left after off"

# --- 2. bad input and faults, each with its id
# ROUTE ID BODY (the routes' own tests hold the whole table; here one per route, end to end)
while IFS='|' read -r route id bad; do
  lab_api POST "/wayspan/$route" "$bad" </dev/null
  expect "$route, body $bad" 400 "{\"error\":\"$id\"}"
done <<'TABLE'
on|WAYSPAN_BODY_PARSE_FAILED|{
off|WAYSPAN_BODY_PARSE_FAILED|{"invitationsecret":["x"]}
consoles/add|WAYSPAN_BODY_PARSE_FAILED|{"InvitationSecret":{}}
connections|WAYSPAN_BODY_PARSE_FAILED|{"Local":"yes"}
consoles/remove|Cant parse body|{"InvitationSecrets":"x"}
TABLE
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
  # 1.5 s pause, 11 reads of 1 s, the round's own time, and room for a loaded machine.
  [ "$took" -le 25 ] || fail "vanish: the session was declared dead after ${took} s"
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
for delay in 0.3 1.5; do
  lab_exec pc curl -s -o "$tmp/twice" -w '%{http_code} ' -X POST -H 'X-Tivoran-Client: 1' \
    -H "Authorization: Bearer $token" --data-binary "$on_body" "http://127.0.0.1:$port/wayspan/on" \
    >"$tmp/twice-code" &
  first=$!
  sleep "$delay"
  vpn_on "on twice after $delay s"
  wait "$first"
  answer="$(cat "$tmp/twice-code")$(cat "$tmp/twice")"
  [[ "$answer" == "200 "* || "$answer" == '400 {"error":"WAYSPAN_CONTEXT_CANCELLED"}' ]] ||
    fail "on twice after $delay s: the first on answered $answer"
  [ -n "$(tunnels)" ] || fail "on twice after $delay s: no tunnel"
  lab_exec pc ping -c 3 -W 2 198.18.31.10 >/dev/null ||
    fail "on twice after $delay s: no ping through the tunnel"
  lab_api POST /wayspan/off "$on_body"
  no_tunnel "on twice after $delay s" 5
done

# --- 5b. the relay
relay_case on
vpn_on "relay" && {
  relayed=$(sed -nE 's/.*Got connection [0-9.:]+ <-> ([0-9.]+):[0-9]+.*/\1/p' "$log" | tail -n 1)
  [ "$relayed" = 198.19.0.14 ] || fail "relay: the path goes to $relayed, not through the relay"
  lab_exec pc ping -c 3 -W 2 198.18.31.10 >/dev/null || fail "relay: no ping through the tunnel"
  lab_api POST /wayspan/off "$on_body"
  no_tunnel "relay" 5
}
relay_case off

# --- 6. sign-out with the tunnel up
vpn_on "sign-out" && {
  lab_api POST /sso/auth '{}'
  [ "$status" = 200 ] || fail "sign-out: $status $body"
  no_tunnel "sign-out"
}

# --- 7. kill -9 with the tunnel up, then a start
vpn_on "crash" && {
  name=$(tunnels | sed -n 1p)
  kill -9 "$daemon_pid"
  for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
  in_pc sc query "WireGuardTunnel\$$name" | grep RUNNING >/dev/null || fail "the tunnel did not outlive the daemon"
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
