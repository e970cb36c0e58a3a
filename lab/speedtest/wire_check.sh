#!/usr/bin/env bash
# Captures the speed-test clients' requests on loopback with tshark and prints each request's
# lines as they went on the wire, then checks the lines that matter.
# Usage: lab/speedtest/wire_check.sh [build-dir]. Exits 77 (skipped) without tshark or root.
set -euo pipefail
build=${1:-build}
command -v tshark >/dev/null && [ "$(id -u)" = 0 ] || { echo "wire check skipped: needs tshark and root"; exit 77; }
bin="$build/lab/speedtest"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start() {  # start NAME ARGS... -> port in $port
  local out="$work/$1.out"; shift
  "$@" >"$out" &
  pids+=($!)
  for _ in $(seq 50); do grep -q LISTEN "$out" 2>/dev/null && break; sleep 0.1; done
  port=$(awk '/LISTEN/ {print $2}' "$out")
}

start server "$bin/fake_testserver" --version 1.0
srv_port=$port
start legacy "$bin/fake_testserver"
legacy_port=$port
start directory "$bin/fake_directory"
dir_port=$port

filter="tcp port $srv_port or tcp port $legacy_port or tcp port $dir_port"
tshark -q -i lo -f "$filter" -w "$work/cap.pcapng" 2>"$work/tshark.err" &
pids+=($!)
for _ in $(seq 50); do grep -q "Capturing on" "$work/tshark.err" 2>/dev/null && break; sleep 0.1; done
sleep 0.5

"$bin/speedtest_probe" --directory "http://127.0.0.1:$dir_port" --agent "tivoran-desktop/1.0"
"$bin/speedtest_probe" --server "http://127.0.0.1:$srv_port" --version 1.0 --token tok-1 --agent "tivoran-desktop/1.0"
"$bin/speedtest_probe" --server "http://127.0.0.1:$legacy_port" --token tok-1 --agent ""
sleep 0.5
kill -INT "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
unset 'pids[-1]'

tshark -r "$work/cap.pcapng" -d "tcp.port==$srv_port,http" -d "tcp.port==$legacy_port,http" -d "tcp.port==$dir_port,http" \
  -Y http.request -T fields -E separator=/t -e tcp.dstport -e http.request.line -e http.request.method -e http.request.uri -e http.request.version 2>/dev/null |
  awk -F'\t' '{ printf "--- port %s: %s %s %s\n", $1, $3, $4, $5; n = split($2, l, ","); for (i = 1; i <= n; i++) printf "    %s\n", l[i] }' \
  >"$work/requests.txt"
cat "$work/requests.txt"

fail=0
expect() {  # expect PORT REQUEST-LINE HEADER... : HEADER is a whole line, a prefix ending in *, or !absent text
  local port=$1 line=$2; shift 2
  local block
  block=$(awk -v want="--- port $port: $line" '$0 == want {on = 1; print; next} /^---/ {on = 0} on' "$work/requests.txt")
  if [ -z "$block" ]; then echo "MISSING: $line on port $port"; fail=1; return; fi
  for h in "$@"; do
    if [[ "$h" == !* ]]; then
      if grep -qF "${h:1}" <<<"$block"; then echo "UNEXPECTED in $line: ${h:1}"; fail=1; fi
    elif [[ "$h" == *\* ]]; then
      if ! grep -qF "    ${h%\*}" <<<"$block"; then echo "MISSING in $line: $h"; fail=1; fi
    else
      if ! grep -qF "    $h\r\n" <<<"$block"; then echo "MISSING in $line: $h"; fail=1; fi
    fi
  done
}
agent="User-Agent: tivoran-desktop/1.0"
expect "$dir_port" "POST /api/v1/tokens HTTP/1.1" "$agent" "Content-Length: 0" "!Content-Type" "!Accept:"
expect "$dir_port" "GET /api/v1/ip HTTP/1.1" "$agent" "!X-Real-Ip"
expect "$dir_port" "GET /api/v2/servers?latitude=50.07550049&longitude=-122.41940308&secured=only HTTP/1.1" \
  "$agent" "X-Test-Token: tok-1" "X-Real-Ip: 127.0.0.1"
expect "$dir_port" "POST /api/v2/results HTTP/1.1" "$agent" "X-Test-Token: tok-1" "!Content-Type" "!Expect"
expect "$srv_port" "GET /download?size=1000 HTTP/1.1" "$agent" "X-Test-Token: tok-1" "Accept-Encoding: identity"
expect "$srv_port" "POST /upload HTTP/1.1" "$agent" "Content-Type: application/octet-stream" "Content-Length: 1000" \
  "!Transfer-Encoding" "!Expect"
expect "$legacy_port" "GET /ping HTTP/1.1" "!User-Agent" "!X-Test-Token"
expect "$legacy_port" "POST /upload HTTP/1.1" "!User-Agent" "Content-Type: multipart/form-data; boundary=spData*"
exit $fail
