#!/usr/bin/env bash
# The pages' API client, store and event socket in the real shell, against the real daemon in
# the lab (both in pc): handshake and authenticated calls, the re-handshake after a daemon
# restart, the HTTP scope, the grant list, frames into the store, reconnection with doubling
# delays, the page log in the service log, a burst of frames, and a token socket that is
# missing, refuses or answers garbage. The shell reads its token through a relay that counts
# and spoils handshakes (token_relay.py); the probe counts its own client's handshakes.
#   pages_lab_test.sh SHELL_BINARY DAEMON_BINARY [OUTPUT_DIR]
set -uo pipefail
shell_bin=$(realpath "$1")
daemon=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
out=${3:-$PWD/pages-lab-output}
mkdir -p "$out"
export TV_UI_DIR=${TV_UI_DIR:-$src/ui}
source "$src/lab/testlib.sh"
source "$src/tests/shell/harness.sh"
lab_begin
lab_on_exit harness_stop

(cd "$TV_UI_DIR" && npm exec --offline -- esbuild "$here/pages_probe.ts" --bundle --format=iife \
  --target=chrome102 --log-level=warning --outfile="$tmp/probe.js") || die "the probe did not build"

lab_start account
fifo=$tmp/frames.fifo
start_daemon() {
  lab_daemon_start "$daemon" TIVORAN_TEST_FRAME_FIFO="$fifo"
  for _ in $(seq 100); do [ -p "$fifo" ] && return 0; sleep 0.05; done
  die "the daemon made no frame FIFO"
}
start_daemon
frame() { printf '%s\n' "$1" >"$fifo"; }

relay=$tmp/relay.sock
mode=$tmp/relay.mode
handshakes=$tmp/handshakes.log
: >"$handshakes"
lab_service relay pc python3 "$here/token_relay.py" "$relay" "$run/auth.sock" "$mode" "$handshakes"
set_mode() {
  echo "$1" >"$mode"
  for _ in $(seq 100); do [ "$(cat "$mode.state" 2>/dev/null)" = "$1" ] && return 0; sleep 0.05; done
  die "the token relay did not take mode $1"
}
set_mode forward

# The shell in pc on a display of its own, its HTTP scope's static host pointed at the fake.
harness_display || die "no display"
harness_env
dport=9333
harness_lab_shell "$shell_bin" $dport "$out" TIVORAN_AUTH_SOCKET="$relay" TIVORAN_CA_BUNDLE="$run/ca/ca.pem" \
  TIVORAN_STATIC_HOST=account.lab.test || die "the shell did not start"
shell_pid=$SHELL_PID

step() { harness_lab_step "$here/pages_lab.mjs" $dport "$@"; }
stepvalue() { sed -n 's/^value: //p' "$tmp/step.out"; }

step inject "$tmp/probe.js"

# --- handshake, then an authenticated call; a restarted daemon means one re-handshake
step call sso/user 1
lab_daemon_stop
start_daemon
step call sso/user 2

# --- the HTTP scope: refused by the shell with nothing sent; in scope: sent bare, not repeated
step custom
reqlog=$run/logs/account-requests.log
backend=$(grep -c '"server": "198.19.0.10"' "$reqlog")
[ "$backend" = 0 ] || fail "an address outside the scope reached the backend fake ($backend requests)"
# The main window's device-database sync also asks this host (its static host here) for the
# database; only the probe's path counts.
account=$(grep '"server": "198.19.0.11"' "$reqlog" | grep '"path": "/api/sso/v1/user/self"')
[ "$(printf '%s\n' "$account" | grep -c .)" = 1 ] || fail "the in-scope custom URL was sent $(printf '%s\n' "$account" | grep -c .) times: $account"
grep -q '"authorization": ""' <<<"$account" || fail "the custom URL carried an Authorization header: $account"

step grants

# --- the event socket: a pushed frame lands in the store; a restart reconnects with doubling delays
step ws-start
frame 'ping_result [{"id":"gw","rtt":7}]'
step wait-ping gw 7
step mark-lines
lab_daemon_stop
sleep 2.5
start_daemon
step wait-reconnect
echo "reconnection: $(stepvalue)"
frame 'ping_result [{"id":"gw","rtt":8}]'
step wait-ping gw 8

# --- page log lines in the service log with the service's prefix and level
nonce=n$RANDOM$RANDOM
step log "$nonce"
for _ in $(seq 100); do grep -q "probe error $nonce" "$base/tivoran-desktop.log" && break; sleep 0.05; done
grep -qE "INFO: WebView: probe info $nonce\$" "$base/tivoran-desktop.log" || fail "info line not in the service log"
grep -qE "ERROR: WebView: probe error $nonce\$" "$base/tivoran-desktop.log" || fail "error line not in the service log"

# --- bad frames and a burst of 1,000 frames a second: unknown and 1 MB frames, then the burst
step mark-lines
step burst-begin
python3 - "$fifo" <<'PY'
import json, sys, time
with open(sys.argv[1], "w") as f:
    big = "x" * (1 << 20)
    f.write("bogus_type " + json.dumps({"blob": big}) + "\n")
    f.write("speed_stage " + json.dumps(big) + "\n")
    f.write("ping_result " + json.dumps([{"id": big, "rtt": 1}]) + "\n")
    f.flush()
    start = time.monotonic()
    for i in range(1000):
        f.write('ping_result [{"id":"burst","rtt":%d}]\n' % i)
        f.flush()
        wait = start + (i + 1) / 1000 - time.monotonic()
        if wait > 0:
            time.sleep(wait)
PY
step burst-end 1003 999
echo "burst of 1,000 frames a second with three 1 MB frames: $(stepvalue)"
stepvalue >"$out/burst.json"

# --- a token socket that is missing, refuses, or answers garbage
lab_exec pc node "$here/pages_lab.mjs" "$dport" ws-stop >/dev/null 2>&1
for m in "absent|failed to open daemon auth pipe: No such file or directory (os error 2)" \
  "refuse|failed to open daemon auth pipe: Connection refused (os error 111)" \
  "garbage|failed to read daemon token: stream did not contain valid UTF-8"; do
  set_mode "${m%%|*}"
  step handshake "${m#*|}"
  step bad-token "${m#*|}"
done
set_mode forward
step handshake token
step call sso/user

kill -0 $shell_pid 2>/dev/null || fail "the shell ended: $(tail -n 5 "$out/shell.err")"
cp "$base/tivoran-desktop.log" "$out/daemon.log" 2>/dev/null
cp "$handshakes" "$out/handshakes.log"
lab_end "pages lab test"
