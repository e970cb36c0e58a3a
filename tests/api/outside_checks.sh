#!/usr/bin/env bash
# Outside checks of the token pipe and the local API with ordinary tools: socat reads the
# pipe, setpriv tries it as other users, curl drives requests, a Python WebSocket client
# connects with and without an Origin. Needs root (setpriv); skipped (77) otherwise.
#
#   tests/api/outside_checks.sh build/service/daemon/daemon
set -uo pipefail
server=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
[ "$(id -u)" = 0 ] || { echo "skipped: needs root"; exit 77; }

tmp=$(mktemp -d /tmp/tv-api-outside-XXXXXX)
chmod 755 "$tmp"  # other users may reach the socket folder inside
pid=
failures=0
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

check() {  # check NAME GOT WANT
  if [ "$2" == "$3" ]; then echo "ok   $1"; else echo "FAIL $1: got [$2] want [$3]"; failures=$((failures + 1)); fi
}

sock=$tmp/run/auth.sock
offline=$(cd "$(dirname "$0")/../interfaces/offline" && pwd)
start() {  # start CONSOLE_UID (empty: no console user)
  # TIVORAN_WINCMD_FIXTURES: a machine without a default route, so no gateway is ever asked;
  # the probes' outside addresses on loopback.
  env -u TIVORAN_CONSOLE_UID TIVORAN_WINCMD_FIXTURES="$offline" TIVORAN_PING_INTERNET_TARGET=127.0.0.1 \
    TIVORAN_DNS_CHECK_RESOLVERS=127.0.0.1:9 TIVORAN_DNS_CHECK_TCP_TARGET=127.0.0.1:9 BASE="$tmp" TIVORAN_AUTH_SOCKET="$sock" API_PORT=0 TIVORAN_SEAT_FILE="$tmp/no-seat" \
    TIVORAN_TEST_FRAME_FIFO="$tmp/frames" ${1:+TIVORAN_CONSOLE_UID=$1} "$server" >>"$tmp/log" 2>&1 &
  pid=$!
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null; pid=; }
# The service's console output and its log file.
logs() { cat "$tmp/log" "$tmp/tivoran-desktop.log" 2>/dev/null; }
# wait_log TEXT: until a line of the logs holds TEXT (at most 10 s).
wait_log() { for _ in $(seq 200); do logs | grep -F "$1" >/dev/null && return 0; sleep 0.05; done; return 1; }
# The port the service binds (API_PORT=0: the system picks it), from its log line.
listening_port() { logs | sed -n 's/.*API listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | tail -n 1; }

# Without a console user the pipe never serves and the port stays closed.
start ""
wait_log "no active console session"
check "no listening port while the pipe does not serve" "$(listening_port)" ""
check "no pipe without a console user" "$(test -S "$sock" && echo socket || echo none)" "none"
stop
: >"$tmp/log"
rm -f "$tmp/tivoran-desktop.log"

# With console user 4242.
start 4242
wait_log "API listening on 127.0.0.1:"
port=$(listening_port)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
token=$(socat -u "UNIX-CONNECT:$sock" -)
check "socat reads 64 bytes" "$(socat -u "UNIX-CONNECT:$sock" - | wc -c)" "64"
check "token is 64 lower-case hex characters" "$(grep -cE '^[0-9a-f]{64}$' <<<"$token")" "1"
check "the console user gets the token" "$(setpriv --reuid 4242 --regid 4242 --clear-groups socat -u "UNIX-CONNECT:$sock" -)" "$token"
check "another uid gets nothing" "$(setpriv --reuid 4243 --regid 4243 --clear-groups socat -u "UNIX-CONNECT:$sock" - 2>/dev/null | wc -c)" "0"
check "the socket folder is owner-writable only" "$(stat -c %a "$tmp/run")" "711"

base="http://127.0.0.1:$port"
auth=(-H "X-Tivoran-Client: 1" -H "Authorization: Bearer $token")
req() { curl -s --path-as-is -o "$tmp/body" -D "$tmp/head" -w '%{http_code}' "$@"; }
check "//networking/interfaces redirects" "$(req "$base//networking/interfaces")" "301"
check "... to /networking/interfaces" "$(grep -i '^Location:' "$tmp/head" | tr -d '\r')" "Location: /networking/interfaces"
check "/./log/../ping/combined?q=1 redirects with its query" \
  "$(req "$base/./log/../ping/combined?q=1"; grep -i '^Location:' "$tmp/head" | tr -d '\r')" "301Location: /ping/combined?q=1"
check "404 without a token" "$(req "$base/nope"; cat "$tmp/body")" "404404 page not found"
check "405 has no body" "$(req -X GET "$base/discovery/start" -H "Origin: http://localhost"; wc -c <"$tmp/body")" "4050"
check "405 has no CORS" "$(grep -ci '^Access-Control' "$tmp/head")" "0"
check "OPTIONS with a foreign Host" "$(req -X OPTIONS -H "Host: example.com" -H "Origin: https://localhost" "$base/sso/user")" "200"
check "... carries CORS" "$(grep -i '^Access-Control-Allow-Origin:' "$tmp/head" | tr -d '\r')" "Access-Control-Allow-Origin: https://localhost"
check "foreign Host refused" "$(req "${auth[@]}" -H "Host: example.com" "$base/networking/topology/x"; wc -c <"$tmp/body")" "4030"
check "client header missing" "$(req -H "Authorization: Bearer $token" "$base/networking/topology/x"; cat "$tmp/body")" '403{"error":"forbidden"}'
check "token missing" "$(req -H "X-Tivoran-Client: 1" "$base/networking/topology/x"; cat "$tmp/body")" '401{"error":"unauthorized"}'
check "bearer in lower case" "$(req -H "X-Tivoran-Client: 1" -H "Authorization: bearer $token" "$base/networking/topology/x")" "401"
check "authenticated, handler's answer" "$(req "${auth[@]}" "$base/networking/topology/x"; cat "$tmp/body")" '400{"error":"Can'"'"'t parse IP address"}'
check "bare token" "$(req -H "X-Tivoran-Client: 1" -H "Authorization: $token" "$base/networking/topology/x")" "400"
check "/ws needs the token" "$(req "$base/ws"; cat "$tmp/body")" "401unauthorized"

# A Python WebSocket client, as a native client (no Origin) and as a browser would (Origin).
got=$(/usr/bin/python3 "$here/ws_client.py" "ws://127.0.0.1:$port/ws" "$token" "$tmp/frames")
check "native WebSocket client gets frames ending in a line feed" "$got" "'{\"type\":\"speed_stage\",\"payload\":\"inet_down\"}\\n'"
check "WebSocket with an Origin is refused" \
  "$(/usr/bin/python3 "$here/ws_client.py" "ws://127.0.0.1:$port/ws" "$token" --origin http://localhost)" "refused 403"

check "token never logged" "$(cat "$tmp/log" "$tmp"/*.log | grep -c "$token")" "0"
stop
echo "$failures failed"
[ "$failures" = 0 ]
