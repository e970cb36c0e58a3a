#!/usr/bin/env bash
# The service program against the file-backed service manager, in temporary folders only:
# install, start, status, stop, uninstall, and a foreground run ended by SIGINT and by SIGTERM.
# Usage: service_test.sh path/to/daemon
set -u
daemon=$1
tmp=$(mktemp -d /tmp/tv-service-test-XXXXXX)
started=()

cleanup() {
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  # The service that "start" launched, should the test have ended before "stop".
  if [ -f "$tmp/state/tivoran-desktop.json" ]; then
    pid=$(sed -n 's/.*"pid": *\([0-9][0-9]*\).*/\1/p' "$tmp/state/tivoran-desktop.json")
    [ -n "$pid" ] && [ "$pid" -gt 0 ] && grep -q "$tmp" "/proc/$pid/environ" 2>/dev/null && kill -KILL "$pid"
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

export BASE=$tmp/base
export TIVORAN_SERVICE_STATE=$tmp/state
export TIVORAN_AUTH_SOCKET=$tmp/auth.sock
# A machine without a default route: the service asks no gateway of this machine.
TIVORAN_WINCMD_FIXTURES=$(cd "$(dirname "$0")/../interfaces/offline" && pwd)
export TIVORAN_WINCMD_FIXTURES
mkdir -p "$BASE"
# No listener of the service may leave loopback; port 0 takes any free port.
printf 'API_PORT=0\nLOG_LEVEL=debug\n' >"$BASE/.env"
log=$BASE/tivoran-desktop.log
touch "$log"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mark=0
# Runs the daemon with one word; checks its exit code and that the new log lines contain
# each expected "LEVEL: text".
run() {
  local want_rc=$1 word=$2
  shift 2
  mark=$(wc -l <"$log")
  "$daemon" "$word" 2>"$tmp/stderr"
  local rc=$?
  [ "$rc" -eq "$want_rc" ] || fail "$word: exit code $rc, want $want_rc"
  for line in "$@"; do
    tail -n +"$((mark + 1))" "$log" | grep -F -- " $line" >/dev/null || fail "$word: no log line \"$line\""
  done
}

# Waits until the log holds the text (at most 20 s).
wait_log() {
  for _ in $(seq 200); do
    grep -qF -- "$1" "$log" && return 0
    sleep 0.1
  done
  fail "no log line \"$1\""
  return 1
}

run 0 install "INFO: Registering service..."
run 1 install "ERROR: service tivoran-desktop already exists"
grep -q '"executable": "' "$tmp/state/tivoran-desktop.json" || fail "install: no executable in the definition"
grep -q '"type": "restart"' "$tmp/state/tivoran-desktop.json" || fail "install: no recovery action"
[ -f "$tmp/state/eventlog/tivoran-desktop.json" ] || fail "install: no event-log source"
run 0 status "INFO: 2"

run 0 start "INFO: Loading service..."
wait_log "INFO: Starting service..."
run 0 status "INFO: 1"
run 1 start "ERROR: An instance of the service is already running."

run 0 stop "INFO: Unloading service..." "INFO: Service stopping..." "INFO: Service stopped"
run 0 status "INFO: 2"
run 1 stop "ERROR: The service has not been started."

run 0 uninstall "INFO: Unregistering service..."
run 0 status "ERROR: the service is not installed"
run 1 uninstall "ERROR: service tivoran-desktop is not installed"

# An unknown word writes the start-up lines and nothing else.
mark=$(wc -l <"$log")
"$daemon" bogus || fail "bogus: non-zero exit code"
new=$(tail -n +"$((mark + 1))" "$log")
grep -qF "Runnning as" <<<"$new" || fail "bogus: no start-up lines"
tail -n 2 <<<"$new" | grep -F "Runnning as" >/dev/null || fail "bogus: more than the start-up: $(tail -n 2 <<<"$new")"

# The foreground run ends through the stop order on either signal.
for sig in INT TERM; do
  : >"$log"
  "$daemon" 2>"$tmp/stderr" &
  pid=$!
  started+=("$pid")
  # The ping loop starts last: by then the VPN manager is published for the stop order.
  wait_log "INFO: PING: starting" || continue
  kill -"$sig" "$pid"
  wait "$pid"
  rc=$?
  [ "$rc" -eq 0 ] || fail "SIG$sig: exit code $rc"
  for line in "INFO: Service stopping..." "INFO: Stopping wayspan" \
              "INFO: Service stopped"; do
    grep -qF -- "$line" "$log" || fail "SIG$sig: no log line \"$line\""
  done
done

if [ "$failures" -ne 0 ]; then
  echo "--- log"
  cat "$log"
  exit 1
fi
[ -n "${TV_SHOW_LOG:-}" ] && cat "$log"
echo "service command line: all checks passed"
