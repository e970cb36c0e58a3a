#!/usr/bin/env bash
# The device database's cache in the real shell, against the lab's static-content host: the
# first start caches the document and every picture, a second start with the same version
# fetches only the document, a new version replaces the file and fetches only the changed
# pictures; a document that is not JSON, huge, unreachable or of the wrong shape leaves the
# cache serving with one log line; DeviceIcon shows the cached picture through the asset
# protocol and the glyph for a missing or broken file, with screenshots in both motifs.
# The pages' log lines reach the daemon's log, where this test reads them.
#   devicedb_lab_test.sh SHELL_BINARY DAEMON_BINARY [OUTPUT_DIR]
set -uo pipefail
shell_bin=$(realpath "$1")
daemon=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
out=${3:-$PWD/devicedb-lab-output}
mkdir -p "$out"
export TV_UI_DIR=${TV_UI_DIR:-$src/ui}
source "$src/lab/testlib.sh"
source "$src/tests/shell/harness.sh"
lab_begin
lab_on_exit harness_stop

source "$here/rig.sh"
devicedb_rig "$daemon" big-1
mark() { wc -l <"$1"; }
# Requests to the host after line $1 of its log: the document's count, then the pictures'.
docs_since() { tail -n +"$(($1 + 1))" "$requests" | grep -c '"/fingerprint/zemra/public.json"'; }
pictures_since() { tail -n +"$(($1 + 1))" "$requests" | grep -c '"/fingerprint/zemra/icons/'; }
dport=9335
start_shell() { devicedb_shell "$shell_bin" $dport "$out"; }
stop_shell() {
  harness_lab_step "$here/devicedb_lab.mjs" $dport exit >/dev/null
  harness_wait_exit "$shell_pid" 10
  [ "$EXIT_CODE" = 0 ] || { kill "$shell_pid" 2>/dev/null; fail "the shell ends with 0 (got $EXIT_CODE)"; }
}
step() { harness_lab_step "$here/devicedb_lab.mjs" $dport "$@"; }
stepvalue() { sed -n 's/^value: //p' "$tmp/step.out"; }
cached_version() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$cache/zemradb.json" 2>/dev/null; }
cache_sum() { (cd "$cache" && find . -type f | sort | xargs sha256sum) | sha256sum; }

# --- first start: the document and every picture
r=$(mark "$requests")
l=$(mark "$log")
start_shell
step sync "$log" "$l" 90
[ "$(docs_since "$r")" = 1 ] || fail "the first start fetches the document once (got $(docs_since "$r"))"
[ "$(pictures_since "$r")" = $models ] || fail "the first start fetches every picture (got $(pictures_since "$r"))"
[ "$(cached_version)" = big-1 ] || fail "the document is cached"
[ "$(find "$cache/devices" -name '*.png' | wc -l)" = $models ] || fail "every picture is cached"
cmp -s <(head -c 8 "$cache/devices/lm7.png") <(printf '\x89PNG\r\n\x1a\n') || fail "a cached picture is the PNG as sent"
find "$XDG_CACHE_HOME" -type f ! -path "$cache/*" | grep . >/dev/null && fail "nothing is written outside the cache folder: $(find "$XDG_CACHE_HOME" -type f ! -path "$cache/*" | head -3)"

# --- second start, same version: only the document
stop_shell
r=$(mark "$requests")
l=$(mark "$log")
before=$(cache_sum)
start_shell
step sync "$log" "$l" 60
stepvalue | grep 'ZEMRADB is up to date processing local file' >/dev/null || fail "the second start finds the cache current"
[ "$(docs_since "$r")" = 1 ] && [ "$(pictures_since "$r")" = 0 ] ||
  fail "a second start fetches only the document (got $(docs_since "$r") and $(pictures_since "$r") pictures)"
[ "$(cache_sum)" = "$before" ] || fail "a second start writes nothing"

# --- a new version: the file replaced, only the changed pictures fetched
gen --version big-2 --changed 7
r=$(mark "$requests")
l=$(mark "$log")
step sync "$log" "$l" 60 reload
stepvalue | grep 'Syncing ZEMRADB - new version detected: big-2' >/dev/null || fail "the new version is detected"
[ "$(cached_version)" = big-2 ] || fail "the new version replaces the cached file"
[ "$(pictures_since "$r")" = 7 ] || fail "only the 7 changed pictures are fetched (got $(pictures_since "$r"))"
[ -f "$cache/devices/lm0-big-2.png" ] && [ -f "$cache/devices/lm0.png" ] || fail "the new picture is cached beside the old one"

# --- documents the cache outlives: each leaves it serving, with one line saying why
bad_case() { # NAME EXPECTED-LINE-PART
  r=$(mark "$requests")
  l=$(mark "$log")
  before=$(cache_sum)
  step sync "$log" "$l" 60 reload
  local lines
  lines=$(stepvalue)
  grep -q "ZEMRADB is up to date processing local file" <<<"$lines" || fail "$1: the cache keeps serving: $lines"
  [ "$(grep -o 'Error loading remote zemradb file: [^"]*' <<<"$lines" | wc -l)" = 1 ] || fail "$1: one line says why: $lines"
  grep -q "Error loading remote zemradb file: .*$2" <<<"$lines" || fail "$1: the line says $2: $lines"
  [ "$(pictures_since "$r")" = 0 ] || fail "$1: no picture is fetched"
  [ "$(cache_sum)" = "$before" ] || fail "$1: the cache is unchanged"
}
echo invalid >"$run/fingerprint/mode"
bad_case "a document that is not JSON" "JSON"
echo huge >"$run/fingerprint/mode"
bad_case "a huge document" "exceeds the bound"
echo normal >"$run/fingerprint/mode"
printf '{"version": 3, "devices": []}' >"$db.tmp" && mv "$db.tmp" "$db"
bad_case "a version that is not text" "its version is not text"
printf '{"version": "big-3", "devices": {"lm0": {}}}' >"$db.tmp" && mv "$db.tmp" "$db"
bad_case "devices that are not a list" "its devices are not a list"
lab_stop fingerprint
bad_case "an unreachable host" ""

# --- DeviceIcon: the cached picture, the glyph for a missing or broken file; screenshots
printf "not a picture" >"$cache/devices/lm1-big-2.png"
step icons "$out/device-icons-light.png" "$out/device-icons-dark.png"

grep -n "Uncaught" "$out/shell.err" && fail "no page failure went uncaught"
stop_shell
cp "$log" "$out/daemon.log" 2>/dev/null
lab_end "device database lab test"
