#!/usr/bin/env bash
# The VPN's cloud side in the lab: the real daemon signs in (pc), then the service's cloud code
# (wayspan_probe, over the daemon's base folder, in pc) merges the account's consoles, fetches a
# console secret over MQTT through the broker, and runs each relayed request against the fake
# cloud, whose record shows the exact bytes. The fakes and the console simulator run in wan.
# Usage: cloud_lab_test.sh path/to/daemon path/to/wayspan_probe
set -uo pipefail
daemon=$(realpath "$1")
probe=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
export TV_BUILD_DIR=${TV_BUILD_DIR:-$src/build}
source "$src/lab/testlib.sh"
lab_begin

invitation=6a1f9e2c-3b4d-4e5f-8a7b-9c0d1e2f3a4b
console_secret=lab-console-secret-1
ACCOUNT_ARGS="--access acc --refresh ref" lab_start account broker cloud console

# probe ARGS...: the service's cloud code in pc with the lab's settings and the daemon's machine id.
probe() {
  # shellcheck disable=SC2046
  lab_exec pc env $(grep -E '^[A-Z_]+=' "$run/lab.env") TIVORAN_MACHINE_ID_FILE="$tmp/machine-id" \
    LOG_LEVEL=debug "$probe" "$base" "$@" 2>>"$tmp/probe.log"
}
json() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))" "$@"; }
token_of() {  # the request token of a secret, computed here independently (hashlib's scrypt)
  python3 - "$1" "$(sed -n 's/^PEERLINK_TOKEN_SALT=//p' "$run/lab.env")" <<'PY'
import base64, hashlib, sys
d = hashlib.scrypt(sys.argv[1].encode(), salt=sys.argv[2].encode(), n=16384, r=8, p=1, maxmem=1 << 26, dklen=64)
print(base64.urlsafe_b64encode(hashlib.sha512(d).digest()).decode().rstrip("="))
PY
}
# The bodies of the fake cloud's recorded POST /wayspan requests, one a line.
posts() { python3 -c 'import json,sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r["method"] == "POST" and r["path"] == "/wayspan":
        print(r["body"])' "$run/logs/cloud-requests.log"; }

# --- sign-in through the daemon's API, then the daemon stops: the probe owns service.json now
lab_daemon_start "$daemon"
lab_api POST /sso/auth '{"accessToken":"acc","refreshToken":"ref","expiresIn":3600}'
[ "$status" = 200 ] || die "sign-in: $status $body"
lab_daemon_stop

# --- the account's consoles appear in the stored connections
out=$(probe fill) || fail "fill: $out"
[ "$(json "$base/service.json" "d['connections']['lab-console-1']['console']['source']")" = console.source.sso ] ||
  fail "the account console is not stored: $(cat "$base/service.json")"
[ "$(json "$base/service.json" "d['connections']['lab-console-1']['state']")" = connection.state.void ] ||
  fail "a new account connection is not void"
grep -q '"GET", "path": "/devices"' "$run/logs/cloud-requests.log" || fail "no device-list request reached the cloud"

# --- its secret comes over MQTT and is stored sealed
out=$(probe secret lab-console-1) || fail "secret: $out"
[ "$out" = "ok secret of ${#console_secret} characters" ] || fail "secret: $out"
grep -q "^accepted: lab-east-1:lab-identity-1" "$run/logs/broker.log" || fail "the broker did not accept the service"
grep -q "^answered client/lab-east-1:lab-identity-1/device/lab-console-1/vcp4/" "$run/logs/console.log" ||
  fail "the console did not answer: $(tail -n 3 "$run/logs/console.log")"
sealed=$(json "$base/service.json" "d['connections']['lab-console-1']['secret']")
[ -n "$sealed" ] && [ "$sealed" != "$console_secret" ] || fail "the console secret is not stored sealed"

# --- each relayed request, with its exact envelope
: >"$run/logs/cloud-requests.log"
out=$(probe invite "$invitation") || fail "invite: $out"
expected_lines=("ok access granted, secret of ${#console_secret} characters"
  'ok ice ["stun:stun.lab.test:3478?transport=udp"]' "ok connect CONNECT_RESPONSE 198.18.100.2"
  "ok metadata Lab Console CONNECTED" "ok remove")
[ "$out" = "$(printf '%s\n' "${expected_lines[@]}")" ] || fail "invite exchanges: $out"
cid=$(json "$base/service.json" "d.get('clientId', '')")
cname=$(json "$base/service.json" "d.get('clientName', '')")
ti=$(token_of "$invitation")
ts=$(token_of "$console_secret")
want=$(cat <<EOF
{"token":"$ti","payload":{"client_id":"$cid","client_name":"$cname","secret":"$invitation","request_type":"REQUEST_ACCESS"}}
{"token":"$ts","payload":{"request_type":"GET_ICE_CONFIGURATION","secret":"$console_secret"}}
{"token":"$ts","payload":{"request_type":"CONNECT","secret":"$console_secret","client_name":"$cname","client_info":{"wg_pub_key":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","peer_desc":{"candidates":[],"is_master":false},"stun_session_secret":"c2Vzc2lvbi1zZWNyZXQtMTY="}}}
{"token":"$ts","payload":{"request_type":"REMOVE"}}
EOF
)
[ "$(posts)" = "$want" ] || fail "envelopes: got
$(posts)
want
$want"
grep -q "\"target\": \"/wayspan/metadata?token=$ts\"" "$run/logs/cloud-requests.log" || fail "no metadata query with the long-term token"

# --- a kill -9 during merges leaves service.json whole
for round in 1 2 3 4 5; do
  probe fill-loop 1000 >/dev/null &
  pid=$!
  sleep "0.$((RANDOM % 9 + 1))"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert "lab-console-1" in d["connections"]' \
    "$base/service.json" || fail "round $round: service.json is not whole after kill -9"
  ls "$base"/service.json.tmp >/dev/null 2>&1 && rm -f "$base"/service.json.tmp
done

# --- no secret in any log
for f in "$tmp/probe.log" "$base/tivoran-desktop.log" "$run/logs/daemon.log"; do
  [ -f "$f" ] || continue
  for s in "$console_secret" "$invitation" "$ti" "$ts" "Bearer acc"; do
    grep -qF -- "$s" "$f" && fail "$(basename "$f") holds a secret"
  done
done
lab_end "wayspan cloud lab test"
