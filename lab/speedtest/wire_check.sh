#!/usr/bin/env bash
# Captures the speed-test clients' requests on loopback with tshark and prints each request's
# lines as they went on the wire. Usage: lab/speedtest/wire_check.sh [build-dir]
set -euo pipefail
build=${1:-build}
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

for p in $srv_port $legacy_port $dir_port; do tshark -r "$work/cap.pcapng" -d "tcp.port==$p,http" -q 2>/dev/null || true; done
tshark -r "$work/cap.pcapng" -d "tcp.port==$srv_port,http" -d "tcp.port==$legacy_port,http" -d "tcp.port==$dir_port,http" \
  -Y http.request -T fields -E separator=/t -e tcp.dstport -e http.request.line -e http.request.method -e http.request.uri -e http.request.version 2>/dev/null |
  awk -F'\t' '{ printf "--- port %s: %s %s %s\n", $1, $3, $4, $5; n = split($2, l, ","); for (i = 1; i <= n; i++) printf "    %s\n", l[i] }'
