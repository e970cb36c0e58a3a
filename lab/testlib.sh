#!/usr/bin/env bash
# Shared by the tests that run in the lab. Source it, then call lab_begin:
#
#   source "$src/lab/testlib.sh"
#   lab_begin                       # a lab of this test's own, removed when the test exits
#   lab_exec pc curl ...            # run in one of its namespaces
#   lab_start account speedtest     # features of lab/*/start.sh (TV_BUILD_DIR names the build)
#   lab_service fake wan prog ...   # a lab service, stopped by process id at the end
#   lab_daemon_start path/to/daemon [VAR=value ...]   # the daemon in pc; sets $token
#   lab_api GET /sso/user           # sets $status and $body
#   expect "what" 200 '{"..."}'
#   lab_end                         # prints the verdict and exits
#
# Each test gets its own lab (TV_LAB_ID from its process id), so lab tests run side by side.
# Variables after lab_begin: $lab (lab.sh), $run (state folder), $tmp (scratch folder),
# $base (the daemon's base folder), $port (the API port in pc).

lab_src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lab=$lab_src/lab/lab.sh
failures=0
lab_cleanups=()

# lab_on_exit CMD: run CMD (a shell text) when the test exits, before the lab goes down.
lab_on_exit() { lab_cleanups+=("$1"); }

lab_finish() {
  local status=$?
  local i
  for ((i = ${#lab_cleanups[@]} - 1; i >= 0; i--)); do eval "${lab_cleanups[i]}" || true; done
  if [ "$failures" -gt 0 ] && [ -f "${base:-/nonexistent}/tivoran-desktop.log" ]; then
    echo "--- daemon log (last lines)"
    tail -n 60 "$base/tivoran-desktop.log"
  fi
  [ -n "${TV_LAB_ID:-}" ] && bash "$lab" down >/dev/null 2>&1
  [ -n "${tmp:-}" ] && rm -rf "$tmp"
  exit "$status"
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
die() {
  fail "$*"
  exit 1
}

lab_begin() {
  export TV_LAB_ID=t$$  # never an inherited one: each test has a lab of its own
  tmp=$(mktemp -d "/tmp/tv-lab-$TV_LAB_ID-XXXXXX")
  export TV_LAB_RUN=$tmp/lab
  run=$TV_LAB_RUN
  base=$tmp/base
  port=63150
  mkdir -p "$base"
  trap lab_finish EXIT
  bash "$lab" up >/dev/null || die "the lab did not come up"
  # Nothing below may send a packet from the machine's own namespace.
  local n
  for n in pc wan; do
    lab_exec "$n" bash "$lab_src/lab/assert-in-lab.sh" || die "$n is not a lab namespace"
  done
}

lab_ns() { bash "$lab" ns "$1"; }
lab_exec() {
  local n=$1
  shift
  ip netns exec "$(lab_ns "$n")" "$@"
}
lab_service() { bash "$lab" service "$@"; }
lab_start() { bash "$lab" start "$@" || die "lab features $* did not start"; }
lab_stop() { bash "$lab" stop "$1"; }

# lab_wait_log NAME TEXT [TENTHS]: wait until lab service NAME's output has the line TEXT.
lab_wait_log() {
  local i
  for ((i = 0; i < ${3:-100}; i++)); do
    grep -qxF -- "$2" "$run/logs/$1.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# lab_token: the service token, read from the token socket as the shell reads it.
lab_token() {
  python3 -c 'import socket,sys
s = socket.socket(socket.AF_UNIX); s.settimeout(2); s.connect(sys.argv[1]); d = b""
while True:
    b = s.recv(256)
    if not b: break
    d += b
print(d.decode().strip())' "$run/auth.sock" 2>/dev/null
}

# lab_daemon_start DAEMON [VAR=value ...]: the daemon in pc with the lab's settings and a machine
# id of the test's own; waits until it serves its token and its API. Sets $token. The words of
# the array lab_daemon_wrap, when set, go before the daemon's command (nsenter, for example).
lab_daemon_wrap=()
lab_daemon_start() {
  local daemon
  daemon=$(realpath "$1")
  shift
  [ -f "$tmp/machine-id" ] || printf 'lab-machine-guid-0001\n' >"$tmp/machine-id"
  rm -f "$run/auth.sock"
  # shellcheck disable=SC2046
  lab_service daemon pc "${lab_daemon_wrap[@]}" env $(grep -E '^[A-Z_]+=' "$run/lab.env") BASE="$base" API_PORT=$port \
    LOG_LEVEL=debug TIVORAN_MACHINE_ID_FILE="$tmp/machine-id" "$@" \
    bash -c 'bash "$0" && exec "$1"' "$lab_src/lab/assert-in-lab.sh" "$daemon"
  token=""
  local i
  for ((i = 0; i < 200; i++)); do
    if [ -S "$run/auth.sock" ]; then
      token=$(lab_token)
      [ -n "$token" ] && lab_exec pc curl -s --noproxy '*' -o /dev/null "http://127.0.0.1:$port/" && return 0
    fi
    sleep 0.1
  done
  die "the daemon did not serve its token and API: $(tail -n 5 "$run/logs/daemon.log" 2>/dev/null)"
}
lab_daemon_stop() { lab_stop daemon; }

# lab_api METHOD PATH [BODY]: an authenticated request from pc; sets $status and $body.
lab_api() {
  local data=()
  [ $# -ge 3 ] && data=(--data-binary "$3")
  status=$(lab_exec pc curl -s --noproxy '*' -o "$tmp/body" -w '%{http_code}' -X "$1" \
    -H 'X-Tivoran-Client: 1' -H "Authorization: Bearer $token" "${data[@]}" "http://127.0.0.1:$port$2")
  body=$(
    cat "$tmp/body"
    printf x
  )
  body=${body%x}
}

expect() { # WHAT STATUS BODY
  [ "$status" = "$2" ] && [ "$body" = "$3" ] || fail "$1: got $status '$body', want $2 '$3'"
}

# lab_end [NAME]: the verdict.
lab_end() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "${1:-lab test} passed"
  exit 0
}
