#!/usr/bin/env bash
# The main layout and the tray pop-up in the real shell against the real daemon, both in the
# lab's pc: the start-up calls in order (the daemon's request log), the service banner when the
# daemon stops and its end when it comes back, the offline banner when the internet target
# goes down, a rescan and a discovery restart when pc's Wi-Fi interface gains an address, the
# pop-up mirroring the main window and navigating it, a store text that is not JSON, a service
# answering late, with errors or with malformed bodies, and the exit from the pop-up ending the
# shell with 0 after its clean-up; screenshots of each screen's frame and of the pop-up in both
# motifs. The pages reach the daemon through a relay (service_relay.py) that spoils routes on
# demand and stands in for the routes the daemon does not have yet.
#   layout_lab_test.sh SHELL_BINARY DAEMON_BINARY [OUTPUT_DIR]
set -uo pipefail
shell_bin=$(realpath "$1")
daemon=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
out=${3:-$PWD/layout-lab-output}
mkdir -p "$out"
export TV_UI_DIR=${TV_UI_DIR:-$src/ui}
source "$src/lab/testlib.sh"
source "$src/tests/shell/harness.sh"
lab_begin
lab_on_exit harness_stop

lab_start wifi connectivity
# The daemon behind the relay: the pages' port is the relay's.
port=63151
lab_daemon_start "$daemon"
mode=$tmp/relay.mode
echo forward >"$mode"
lab_service relay pc python3 "$here/service_relay.py" 63150 63151 "$mode"
lab_wait_log relay LISTEN || die "the relay did not start"
log=$base/tivoran-desktop.log
mark() { wc -l <"$log"; }
# The routes the daemon logged after line $1, in order, one "METHOD /path" a line.
requests_since() { tail -n +"$(($1 + 1))" "$log" | sed -n 's/.* DEBUG: API: \([A-Z]*\) "\(.*\)"$/\1 \2/p'; }
first_line() { grep -nxF -- "$2" <<<"$1" | sed -n 1p | cut -d: -f1; }

harness_display || die "no display"
trayer --edge bottom --align right --height 32 --widthtype request --SetDockType true --expand false \
  >"$tmp/trayer.log" 2>&1 &
HARNESS_PIDS+=($!)
harness_env
dport=9334
# shellcheck disable=SC2046
harness_lab_shell "$shell_bin" $dport "$out" $(grep -E '^[A-Z_]+=' "$run/lab.env") TIVORAN_COLOR_SCHEME=light ||
  die "the shell did not start"
shell_pid=$SHELL_PID
step() { harness_lab_step "$here/layout_lab.mjs" $dport "$@"; }
stepvalue() { sed -n 's/^value: //p' "$tmp/step.out"; }

# --- start-up: the password forgotten once, the interface list, then the first scan and the discovery
start=$(mark)
step accept light scan
# The first scan's answer (the daemon's Wi-Fi scan) is in, or has failed.
for _ in $(seq 100); do grep -q "WebView: Initial network scan error: " "$log" && break; sleep 0.1; done
grep -q "WebView: Initial network scan error: " "$log" || fail "the first scan ends"
sleep 2
reqs=$(requests_since "$start")
printf '%s\n' "$reqs" >"$out/startup-requests.txt"
pw=$(first_line "$reqs" "POST /secrets/update")
ifc=$(first_line "$reqs" "GET /networking/interfaces")
scan=$(first_line "$reqs" "POST /wifi/scan")
disc=$(first_line "$reqs" "POST /discovery/start")
# The forget request is not awaited, so it may reach the service after the interface list.
[ -n "$pw" ] && [ -n "$ifc" ] || fail "the password is forgotten and the interface list asked for: $reqs"
[ "$(grep -cxF "POST /secrets/update" <<<"$reqs")" = 1 ] || fail "the password is forgotten once"
[ -n "$scan" ] && [ "$scan" -gt "$ifc" ] || fail "the first scan follows the interface list: $reqs"
[ -n "$disc" ] && [ "$disc" -gt "$ifc" ] || fail "the discovery starts after the interface list: $reqs"
grep -qxF "GET /networking/hostname" <<<"$reqs" || fail "the host name is asked for"
grep -qxF "GET /wayspan/connection/status" <<<"$reqs" || fail "the service is probed"

# --- the pop-up mirrors the main window and navigates it
icon_window() {
  local panel
  panel=$(xdotool search --classname '^panel$' 2>/dev/null | sed -n 1p)
  [ -n "$panel" ] && xwininfo -id "$panel" -tree 2>/dev/null | awk '/"tivoran-desktop"/ && !id {id = $1} END {if (id) print id}'
}
popup_exists() { lab_exec pc node "$here/layout_lab.mjs" $dport popup-exists >/dev/null 2>&1; }
click_icon() {
  local icon ix iy iw ih
  for _ in $(seq 100); do icon=$(icon_window); [ -n "$icon" ] && break; sleep 0.1; done
  [ -n "$icon" ] || { fail "the tray icon is in the tray"; return 1; }
  read -r ix iy iw ih <<<"$(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /^  Width/ {w=$2} /^  Height/ {h=$2} END {print x, y, w, h}')"
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click 1
}
# A pop-up opened afresh (one still open is closed first, so the view starts anew).
popup_open() {
  if popup_exists; then
    click_icon
    for _ in $(seq 50); do popup_exists || break; sleep 0.1; done
  fi
  # A click this soon after the pop-up went away is taken for the one that closed it.
  sleep 0.6
  click_icon || return 1
  for _ in $(seq 50); do popup_exists && return 0; sleep 0.1; done
  fail "the pop-up opened"
  return 1
}
popup_open && step popup-mirrors
# The icon sits at the screen's right edge, so the pop-up is pushed left of the icon's centre.
icon_centre_x() { xwininfo -id "$(icon_window)" | awk '/Absolute upper-left X/ {x=$4} /^  Width/ {w=$2} END {print x + int(w / 2)}'; }
popup_window_x() { xwininfo -root -tree | awk '/ 430x440\+/ {split($NF, p, "+"); print p[2]; exit}'; }
step popup-geometry "$(icon_centre_x)" "$(popup_window_x)"
step popup-click '[data-testid="tray-navigation"] [data-page="lan"]'
step main-page lan

# --- a store text that is not JSON: the pop-up keeps its frame
step store-text 'not json {'
popup_open && step popup-frame-only

# --- the service stopped: its banner within the probe period; started: the banner ends
lab_daemon_stop
step banner unavailable present 7
step snapshot appState '{"isServiceOnline":false,"isOnline":true}' 8
lab_daemon_start "$daemon"
step snapshot appState '{"isServiceOnline":true,"isOnline":true}' 8
step banner unavailable absent 16

# --- the internet target down: offline after three failed checks; back after one success
lab_stop connectivity
step snapshot appState '{"isServiceOnline":true,"isOnline":false}' 20
step banner offline present 1
popup_open && step popup-mirrors
lab_start connectivity
step snapshot appState '{"isServiceOnline":true,"isOnline":true}' 8

# --- pc's Wi-Fi interface gains an address: the discovery restarts and the network is scanned again
sleep 2
before=$(mark)
lab_exec pc ip addr add 198.18.1.77/24 dev tvwlan0
for _ in $(seq 150); do
  reqs=$(requests_since "$before")
  grep -qxF "POST /discovery/start" <<<"$reqs" && grep -qxF "POST /wifi/scan" <<<"$reqs" && break
  sleep 0.1
done
grep -qxF "POST /discovery/start" <<<"$reqs" || fail "an interface change restarts the discovery: $reqs"
grep -qxF "POST /wifi/scan" <<<"$reqs" || fail "a Wi-Fi interface change rescans: $reqs"
grep -qF "Clearing discovered devices on ifc" "$log" || fail "the change is logged"

# --- a service that fails on every polled route, answers garbage, wrong shapes, or late
for m in error garbage shapes slow; do
  echo "$m" >"$mode"
  step banner unavailable present 12
  step alive "service answering with $m"
  kill -0 "$shell_pid" 2>/dev/null || die "the shell ended under $m: $(tail -n 5 "$out/shell.err")"
done
echo forward >"$mode"
step snapshot appState '{"isServiceOnline":true,"isOnline":true}' 16

# --- screenshots: each screen's frame and the pop-up, in both motifs
for motif in light dark; do
  step screens "$motif" "$out"
  sleep 1.5 # the snapshot's motif reaches the pop-up
  popup_open && step shot-popup "$out/tray-popup-$motif.png"
done

# --- the pop-up's exit: the clean-up, then the shell ends with 0 and both windows go
popup_open
before=$(mark)
step popup-click '[data-testid="tray-exit"]'
harness_wait_exit "$shell_pid" 10
[ "$EXIT_CODE" = 0 ] || fail "the exit ends the shell with 0 (got $EXIT_CODE)"
reqs=$(requests_since "$before")
stop=$(first_line "$reqs" "POST /discovery/stop")
pw=$(first_line "$reqs" "POST /secrets/update")
[ -n "$stop" ] && [ -n "$pw" ] && [ "$stop" -lt "$pw" ] || fail "the clean-up stops the discovery, then forgets the password: $reqs"
lab_exec pc curl -sf "http://127.0.0.1:$dport/json/list" >/dev/null 2>&1 && fail "no window is left after the exit"

cp "$log" "$out/daemon.log" 2>/dev/null
lab_end "layout lab test"
