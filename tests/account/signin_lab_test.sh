#!/usr/bin/env bash
# Sign-in through the lab, as the pages do it, against the real daemon in pc; the account
# service and the backend's token refresh are fakes in wan over HTTPS with the lab's test CA.
#   genRSA/1024 -> OAEP-SHA-1 encryption of "acc\tref\t3600" by openssl -> /crypto/decrypt ->
#   /sso/auth; the tokens' refresh window; signed-out silence; the crypto failure table; a
#   server certificate from an unknown CA.
# Usage: signin_lab_test.sh path/to/daemon      (exit 77: the daemon has no account routes yet)
set -uo pipefail
daemon=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
source "$src/lab/testlib.sh"
lab_begin

# The fakes of account.lab.test and backend.lab.test on 443, one process that knows the tokens
# acc and ref and shares what its refresh issues.
account=198.19.0.11
backend=198.19.0.10
ACCOUNT_ARGS="--access acc --refresh ref" lab_start account

start_daemon() { lab_daemon_start "$daemon" "$@"; }
api() { lab_api "$@"; }

# requests ADDRESS: how many requests the fake at ADDRESS has received.
requests() { grep -c "\"server\": \"$1\"" "$run/logs/account-requests.log"; }
# The last request the fake at ADDRESS received, as "METHOD PATH AUTHORIZATION BODY".
last_request() {
  grep "\"server\": \"$1\"" "$run/logs/account-requests.log" | tail -n 1 | python3 -c 'import json,sys
r = json.loads(sys.stdin.read() or "{}")
print(r.get("method"), r.get("path"), r.get("authorization"), r.get("body"))'
}
json_field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
# The stored token record, decrypted with the key text of machine mode.
stored_tokens() {
  python3 - "$base/service.json" "$tmp/machine-id" <<'PY'
import base64, hashlib, hmac, json, sys, time
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
sso = json.load(open(sys.argv[1]))["sso"]
guid = open(sys.argv[2]).read().strip()
key_text = hmac.new(guid.encode(), b"tivoran-desktop/stored-secrets", hashlib.sha256).hexdigest()
def plain(t):
    if not t:
        return ""
    raw = base64.b64decode(t, validate=True)
    return AESGCM(key_text.encode()[:16]).decrypt(raw[:12], raw[12:], None).decode()
left = round((sso.get("expiredTime", 0) - time.time() * 1000) / 1000)
print(sso.get("accessToken", "") != "acc", plain(sso.get("accessToken")), plain(sso.get("refreshToken")), left)
PY
}

start_daemon
api GET /crypto/genRSA/abc
if [ "$status" = 404 ] || [ "$status" = 501 ]; then
  echo "SKIP: the daemon answers /crypto with $status: its crypto and sso routes are not wired in yet"
  exit 77
fi

# --- sign-in as the pages do it
api GET /crypto/genRSA/1024
[ "$status" = 200 ] || die "genRSA/1024: $status $body"
json_field "$body" Public | base64 -d >"$tmp/pub.der"
json_field "$body" Private | base64 -d >"$tmp/priv.der"
openssl pkey -inform DER -in "$tmp/priv.der" -noout 2>/dev/null || fail "openssl pkey refuses the private key"
openssl pkey -pubin -inform DER -in "$tmp/pub.der" -noout 2>/dev/null || fail "openssl pkey refuses the public key"
openssl pkey -pubin -inform DER -in "$tmp/pub.der" -text -noout | grep '(1024 bit)' >/dev/null || fail "the key is not 1024 bits"
privkey=$(base64 -w0 "$tmp/priv.der")

encrypt() {  # PLAIN DIGEST -> Base64 cipher text under pub.der
  printf '%b' "$1" >"$tmp/plain"
  openssl pkeyutl -encrypt -pubin -keyform DER -inkey "$tmp/pub.der" -in "$tmp/plain" -out "$tmp/cipher" \
    -pkeyopt rsa_padding_mode:oaep -pkeyopt "rsa_oaep_md:$2" -pkeyopt "rsa_mgf1_md:$2" || fail "openssl pkeyutl"
  base64 -w0 "$tmp/cipher"
}
cipher=$(encrypt 'acc\tref\t3600' sha1)
api POST /crypto/decrypt "{\"tokens\":\"$cipher\",\"privKey\":\"$privkey\"}"
expect "decrypt" 200 '"acc\tref\t3600"'
decrypted=$body

# --- the crypto failure table
undecryptable=$'Cannot decrypt tokens \n'
api GET /crypto/genRSA/abc
expect "genRSA/abc" 400 "'Size' is not integer"
api GET /crypto/genRSA/512
expect "genRSA/512" 400 "Size can only be 1024, 2048 or 4096"
api POST /crypto/decrypt "{\"tokens\":\"%%%%\",\"privKey\":\"$privkey\"}"
expect "bad Base64" 400 "$undecryptable"
openssl pkey -inform DER -in "$tmp/priv.der" -traditional -outform DER -out "$tmp/pkcs1.der" 2>/dev/null
api POST /crypto/decrypt "{\"tokens\":\"$cipher\",\"privKey\":\"$(base64 -w0 "$tmp/pkcs1.der")\"}"
expect "PKCS #1 key" 400 "$undecryptable"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -outform DER -out "$tmp/ec.der" 2>/dev/null
api POST /crypto/decrypt "{\"tokens\":\"$cipher\",\"privKey\":\"$(base64 -w0 "$tmp/ec.der")\"}"
expect "EC key" 400 "$undecryptable"
api POST /crypto/decrypt "{\"tokens\":\"$(encrypt 'acc\tref\t3600' sha256)\",\"privKey\":\"$privkey\"}"
expect "OAEP-SHA-256 cipher text" 400 "$undecryptable"
api POST /crypto/decrypt '{"tokens":"abcd"}'
expect "only tokens" 400 $'Both fields privKey and tokens should be filled \n'
api POST /crypto/decrypt 'not json'
expect "no JSON" 400 "Cant get body of request"

api GET /sso/user
if [ "$status" = 404 ] || [ "$status" = 501 ]; then
  [ "$failures" -gt 0 ] && exit 1
  echo "SKIP: the crypto routes passed; /sso answers $status: the account routes are not wired in yet"
  exit 77
fi

IFS=$'\t' read -r access refresh lifetime < <(python3 -c 'import json,sys; print(json.loads(sys.argv[1]))' "$decrypted")
api POST /sso/auth "{\"accessToken\":\"$access\",\"refreshToken\":\"$refresh\",\"expiresIn\":$lifetime}"
[ "$status" = 200 ] && [ "$(json_field "$body" username)" = lab-user ] || fail "sign-in: $status $body"
[ "$(last_request $account)" = "GET /api/sso/v1/user/self Bearer acc " ] || fail "account service saw: $(last_request $account)"
[ "$(requests $backend)" = 0 ] || fail "a fresh token was refreshed"
read -r sealed plain_access plain_refresh left < <(stored_tokens)
[ "$sealed" = True ] && [ "$plain_access" = acc ] && [ "$plain_refresh" = ref ] || fail "service.json tokens: sealed=$sealed access=$plain_access refresh=$plain_refresh"
[ "$left" -ge 3590 ] && [ "$left" -le 3600 ] || fail "expiredTime is $left s away, want about 3600"
grep -qE 'Bearer acc|"acc"' "$base/tivoran-desktop.log" && fail "a token reached the log"

# --- refresh: 60 s left is used as it is, 20 s left is refreshed first
api POST /sso/auth '{"accessToken":"acc","refreshToken":"ref","expiresIn":60}'
[ "$status" = 200 ] || fail "sign-in with 60 s: $status $body"
[ "$(requests $backend)" = 0 ] || fail "a token with 60 s left was refreshed"
[ "$(last_request $account)" = "GET /api/sso/v1/user/self Bearer acc " ] || fail "60 s: account service saw: $(last_request $account)"
api POST /sso/auth '{"accessToken":"acc","refreshToken":"ref","expiresIn":20}'
[ "$status" = 200 ] || fail "sign-in with 20 s: $status $body"
[ "$(last_request $backend)" = "POST /auth/sso/desktop/refresh  ref" ] || fail "20 s: backend saw: $(last_request $backend)"
[ "$(last_request $account)" = "GET /api/sso/v1/user/self Bearer acc-1 " ] || fail "20 s: account service saw: $(last_request $account)"
read -r _ plain_access plain_refresh left < <(stored_tokens)
[ "$plain_access" = acc-1 ] && [ "$plain_refresh" = ref-1 ] && [ "$left" -ge 3590 ] || fail "refreshed tokens stored as $plain_access $plain_refresh ($left s)"

# A refresh answered 500 (with a well-formed token record) is an error; the tokens stay.
api POST /sso/auth '{"accessToken":"acc","refreshToken":"fail-status","expiresIn":20}'
[ "$status" = 400 ] || fail "sign-in with a failing refresh: $status $body"
api GET /sso/user
expect "profile after a failing refresh" 400 '{"error":"ssoProfile"}'
[ "$(last_request $backend)" = "POST /auth/sso/desktop/refresh  fail-status" ] || fail "backend saw: $(last_request $backend)"
read -r _ plain_access plain_refresh _ < <(stored_tokens)
[ "$plain_access" = acc ] && [ "$plain_refresh" = fail-status ] || fail "a failed refresh replaced the tokens: $plain_access $plain_refresh"

# --- signed out: the empty profile, and nothing leaves pc
api POST /sso/auth '{}'
[ "$status" = 200 ] || fail "sign-out: $status $body"
[ "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["sso"])' "$base/service.json")" = "{}" ] || fail "service.json keeps tokens after sign-out"
before=$(($(requests $account) + $(requests $backend)))
empty='{"uuid":"","username":"","email":"","is_verified":false,"pictureETag":"","language":"","time_zone":"","last_login":"","country_short":"","country":"","time_created":"","fields_missing":null}'
for method in GET POST DELETE; do
  api "$method" /sso/user
  expect "signed-out $method /sso/user" 200 "$empty"
done
[ $(($(requests $account) + $(requests $backend))) = "$before" ] || fail "signed out, /sso/user sent requests outside"

# --- a server certificate from a CA the daemon does not trust is refused
lab_daemon_stop
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Unknown CA" -keyout "$tmp/other.key" \
  -out "$tmp/other.pem" 2>/dev/null
start_daemon TIVORAN_CA_BUNDLE="$tmp/other.pem"
before=$(requests $account)
api POST /sso/auth '{"accessToken":"acc","refreshToken":"ref","expiresIn":3600}'
[ "$status" = 400 ] || fail "sign-in against an untrusted certificate: $status $body"
[ "$(requests $account)" = "$before" ] || fail "a request reached a server with an untrusted certificate"
lab_daemon_stop

lab_end "account sign-in lab test"
