#!/usr/bin/env bash
# Load benchmark of the local API on loopback: wrk, 50 connections for 30 s (by default) on one
# authenticated route served by a handler on the worker pool.
#
#   tests/api/load_bench.sh build/tests/api/api_test_server [seconds]
set -euo pipefail
server=$(realpath "$1")
seconds=${2:-30}
tmp=$(mktemp -d /tmp/tv-api-bench-XXXXXX)
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
TIVORAN_AUTH_SOCKET=$tmp/run/auth.sock API_PORT=$port TIVORAN_CONSOLE_UID=$(id -u) TIVORAN_SEAT_FILE=$tmp/no-seat \
  "$server" --fixture-handlers >"$tmp/log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do [ -S "$tmp/run/auth.sock" ] && curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
token=$(socat -u "UNIX-CONNECT:$tmp/run/auth.sock" -)
code=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Tivoran-Client: 1" -H "Authorization: Bearer $token" \
  "http://127.0.0.1:$port/ping/combined")
[ "$code" = 200 ] || { echo "route answered $code"; exit 1; }
wrk -t4 -c50 -d"${seconds}s" --latency -H "X-Tivoran-Client: 1" -H "Authorization: Bearer $token" \
  "http://127.0.0.1:$port/ping/combined"
