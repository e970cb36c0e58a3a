#!/usr/bin/env bash
# The real shell on a desktop (Xvfb, openbox and trayer as the notification area): the setup
# hook's lines and the deep-link registration (xdg-mime names our entry), one instance with
# links handed to the running one (good links reach the page, bad ones never do, xdg-open
# goes the whole way), the tray icon following theme and VPN state (its pixels compared with
# the images), the pop-up opened over the icon and closed by a click or a loss of focus, the
# menu's items reaching the main window, the window geometry across restarts and from bad
# files, a moved executable registering again, and a killed first instance's lock taken over.
#   desktop_test.sh SHELL_BINARY SCREEN_PROBE TRAY_IMAGES_DIR [OUTPUT_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1
probe=$2
images=$3
out=${4:-$PWD/desktop-test-output}
mkdir -p "$out"
export TV_UI_DIR=${TV_UI_DIR:-$here/../../ui}
source "$here/harness.sh"
trap harness_stop EXIT

passed=0
failed=0
ok() { echo "ok - $1"; passed=$((passed + 1)); }
fail() { echo "not ok - $1"; failed=$((failed + 1)); }
expect() { if [ "$2" = "$3" ]; then ok "$1"; else fail "$1: got [$2], want [$3]"; fi; }
has_line() { grep -qxF -- "$2" "$1"; }
step() { # a step of desktop.mjs; its checks count here
  node "$here/desktop.mjs" "$DEVTOOLS_PORT" "$@" >"$HARNESS_WORK/step.out" 2>&1
  local rc=$? good bad
  grep -E '^(ok|not ok) - ' "$HARNESS_WORK/step.out"
  good=$(grep -c '^ok - ' "$HARNESS_WORK/step.out")
  bad=$(grep -c '^not ok - ' "$HARNESS_WORK/step.out")
  passed=$((passed + good))
  failed=$((failed + bad))
  [ $rc = 0 ] || [ "$bad" != 0 ] || fail "step $*: $(tail -n 2 "$HARNESS_WORK/step.out")"
}
finish() {
  cp "$HARNESS_WORK"/shell*.out "$HARNESS_WORK"/shell*.err "$out/" 2>/dev/null
  echo "desktop: $passed passed, $failed failed"
  [ "$failed" = 0 ]
  exit
}

# Client-area geometry "X Y W H" of an X window.
geometry() {
  [ -n "$1" ] || return 1
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /^  Width/ {w=$2} /^  Height/ {h=$2} END {print x, y, w, h}'
}
main_window() { xdotool search --name '^Tivoran Desktop$' 2>/dev/null | sed -n 1p; }
# Our window inside the tray's panel.
icon_window() {
  local panel
  panel=$(xdotool search --classname '^panel$' 2>/dev/null | sed -n 1p)
  [ -n "$panel" ] && xwininfo -id "$panel" -tree 2>/dev/null | awk '/"tivoran-desktop"/ && !id {id = $1} END {if (id) print id}'
}
popup_window() {
  local w
  for w in $(xdotool search --onlyvisible --classname '^tivoran-desktop$' 2>/dev/null); do
    [ "$(geometry "$w" | cut -d' ' -f3,4)" = "430 440" ] && { echo "$w"; return; }
  done
}
# The tray's menu while it is open: a window of ours that is neither the icon nor managed.
menu_window() {
  local w icon
  icon=$(icon_window)
  for w in $(xdotool search --onlyvisible --classname '^tivoran-desktop$' 2>/dev/null); do
    [ "$w" != "$((icon))" ] && xwininfo -id "$w" | grep 'Override Redirect State: yes' >/dev/null && { echo "$w"; return; }
  done
}
wait_for() { # wait_for SECONDS 'CONDITION': until the condition (evaluated anew each time) holds
  local limit=$1
  for _ in $(seq $((limit * 20))); do eval "$2" && return 0; sleep 0.05; done
  return 1
}
start_shell() { # start_shell BINARY NAME: the first instance, up with its page
  harness_start_shell "$1"
  local name=$2
  if ! harness_wait_devtools; then
    fail "the shell started ($name)"
    cat "$HARNESS_WORK/shell.err" >&2
    finish
  fi
}
save_output() { cp "$HARNESS_WORK/shell.out" "$HARNESS_WORK/shell-$1.out"; cp "$HARNESS_WORK/shell.err" "$HARNESS_WORK/shell-$1.err"; }
end_shell() { # end_shell NAME: app_exit, exit code 0
  step exit
  harness_wait_exit "$SHELL_PID" 10
  expect "app_exit ends the $1 shell with 0" "$EXIT_CODE" 0
  save_output "$1"
}
second_start() { # second_start ARG...: a second start, which must end with 0 at once
  timeout 10 "$bin" "$@" >"$HARNESS_WORK/second.out" 2>"$HARNESS_WORK/second.err"
}
icon_shows() { # icon_shows IMAGE: the icon's pixels are that image's, and no other's
  local best
  best=$("$probe" icon "$(icon_window)" "$images"/tray-{dark,light,dark-connected,light-connected}.png 2>/dev/null |
    sort -k2 -n | sed -n 1p)
  [ "$(basename "${best%% *}")" = "$1" ] && awk -v d="${best##* }" 'BEGIN {exit !(d < 3)}'
}
stats_file() { echo "$XDG_DATA_HOME/com.tivoran.desktop/window_stats.json"; }

# A desktop of no known kind: xdg-open and xdg-mime take the generic, XDG way.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID
harness_display || exit 1
trayer --edge bottom --align right --height 32 --widthtype request --SetDockType true \
  --expand false >"$HARNESS_WORK/trayer.log" 2>&1 &
HARNESS_PIDS+=($!)
wait_for 10 '[ -n "$(xdotool search --classname "^panel$" 2>/dev/null)" ]' || fail "trayer started"
# The desktop prefers dark: the pages set the icon for it.
export TIVORAN_COLOR_SCHEME=dark

# --- first start: setup hook, registration, default geometry
start_shell "$bin" first
wait_for 10 'has_line "$HARNESS_WORK/shell.out" "Setting window size to 1344x648"'
for line in "register_deeplink: scheme registered" "Initializing tray" "Registering tray event handler" \
  "window_stats.json not found in cache directory" "Monitor size: 1920x1080" "Setting window size to 1344x648"; do
  has_line "$HARNESS_WORK/shell.out" "$line" && ok "printed: $line" || fail "printed: $line"
done
expect "xdg-mime names our entry for the scheme" "$(xdg-mime query default x-scheme-handler/tivoran-desktop-dl)" \
  tivoran-desktop.desktop
expect "the entry starts this executable with the link" \
  "$(grep '^Exec=' "$XDG_DATA_HOME/applications/tivoran-desktop.desktop")" "Exec=$bin %u"
main=$(main_window)
# 1344 by 648 centred on the 1920 by 1080 screen; the window's minimum height is 720.
wait_for 5 '[ "$(geometry "$main")" = "288 216 1344 720" ]'
expect "default geometry centred on the monitor" "$(geometry "$main")" "288 216 1344 720"

# --- one instance; links reach the page as data
step listen
link='tivoran-desktop-dl://sso.example/abc%2Bdef%3D?state=1'
second_start "$link"
expect "a second start with a link ends with 0" "$?" 0
step events deep-link://new-url 1 "[\"$link\"]"
step invoke plugin:deep-link\|get_current '{}' "{\"ok\":true,\"v\":[\"$link\"]}"
has_line "$HARNESS_WORK/shell.out" "a new app instance was opened with [\"$bin\", \"$link\"] and the deep link event was already triggered" &&
  ok "the running instance printed the second start" || fail "the running instance printed the second start"
expect "no second main window" "$(xdotool search --name '^Tivoran Desktop$' | wc -l)" 1
second_start 'TIVORAN-DESKTOP-DL://Sso.Example/x y'
step events deep-link://new-url 2 '["tivoran-desktop-dl://Sso.Example/x%20y"]'
# Refused: never passed on. Each start still ends with 0 and focuses the window.
second_start "https://sso.example/x"
second_start "tivoran-desktop-dl://a/$(printf '\033')[2J"
second_start "tivoran-desktop-dl://a/$(head -c 9000 /dev/zero | tr '\0' x)"
second_start "$(printf 'tivoran-desktop-dl://a/\nforged line')"
second_start "tivoran-desktop-dl://a" "tivoran-desktop-dl://b"
second_start
second_start "tivoran-desktop-dl://a/$(head -c 70000 /dev/zero | tr '\0' x)"
expect "an argument too long to hand over ends with 0" "$?" 0
grep -q "too long to hand over" "$HARNESS_WORK/second.err" && ok "the second start says what it left out" ||
  fail "the second start says what it left out"
step events deep-link://new-url 2
for reason in "another scheme" "control character" "too long"; do
  grep -qxF "deep link refused: $reason" "$HARNESS_WORK/shell.err" && ok "refused: $reason" || fail "refused: $reason"
done
grep -qF 'with ["'"$bin"'", "tivoran-desktop-dl://a/\u{1b}[2J"]' "$HARNESS_WORK/shell.out" &&
  ok "control characters are escaped in the printed line" || fail "control characters escaped"
grep -q '^forged line' "$HARNESS_WORK/shell.out" && fail "a link forged a line" || ok "no line forged by a link"
has_line "$HARNESS_WORK/shell.out" "a new app instance was opened with [\"$bin\"] and the deep link event was already triggered" &&
  ok "a start without arguments prints a one-element list" || fail "a start without arguments"
# The desktop's own way: xdg-open finds our entry and starts us with the link.
xdg-open 'tivoran-desktop-dl://via-xdg-open/token' >/dev/null 2>&1
step events deep-link://new-url 3 '["tivoran-desktop-dl://via-xdg-open/token"]'

# --- tray icon: theme and VPN state
wait_for 5 'icon_shows tray-light.png' && ok "dark desktop: the light glyph" || fail "dark desktop: the light glyph"
for c in 'light false tray-dark.png' 'dark true tray-light-connected.png' 'light true tray-dark-connected.png' \
  'Dark false tray-dark.png' 'dark false tray-light.png'; do
  read -r theme vpn image <<<"$c"
  step invoke set_tray_icon "{\"theme\":\"$theme\",\"isWayspanConnected\":$vpn}" '{"ok":true,"v":null}'
  wait_for 3 'icon_shows "$image"' && ok "icon for $theme/$vpn is $image" || fail "icon for $theme/$vpn is $image"
done
"$probe" grab "$(icon_window)" "$out/tray-icon.png"

# --- pop-up over the icon: opened by a click, closed by the next or by a loss of focus
icon=$(icon_window)
[ -n "$icon" ] || { fail "the icon is in the tray"; xwininfo -root -tree >"$out/windows.txt"; finish; }
read -r ix iy iw ih <<<"$(geometry "$icon")"
click_icon() { xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click "$1"; }
click_icon 1
wait_for 5 '[ -n "$(popup_window)" ]'
# Centred over the icon and above it, kept on the screen (the icon is at its right end).
px=$((ix + iw / 2 - 215))
[ $px -gt $((1920 - 430)) ] && px=$((1920 - 430))
expect "the pop-up opens above the icon" "$(geometry "$(popup_window)")" "$px $((iy - 440)) 430 440"
step windows '["main","tray_window"]'
step popup
"$probe" grab root "$out/tray-popup.png"
click_icon 1
wait_for 5 '[ -z "$(popup_window)" ]'
expect "a second click closes the pop-up" "$(popup_window)" ""
step windows '["main"]'
click_icon 3
wait_for 5 '[ -n "$(popup_window)" ]' && ok "a right click opens it" || fail "a right click opens it"
click_icon 2
wait_for 5 '[ -z "$(popup_window)" ]' && ok "a middle click closes it" || fail "a middle click closes it"
click_icon 1
wait_for 5 '[ -n "$(popup_window)" ]'
xdotool windowactivate "$main"
wait_for 5 '[ -z "$(popup_window)" ]' && ok "the pop-up goes when it loses the focus" || fail "the pop-up goes on focus loss"
has_line "$HARNESS_WORK/shell.out" "Tray window lost focus (focused event)" && ok "printed the loss of focus" ||
  fail "printed the loss of focus"
step windows '["main"]'
expect "clicks are printed" "$(grep -c '^Tray icon clicked "tray"$' "$HARNESS_WORK/shell.out")" 5

# --- the menu: its items ask the main window as the pop-up's buttons do
step invoke update_tray_menu_item_title '{"itemId":"scan","title":"Scannen"}' '{"ok":true,"v":null}'
click_icon 3
wait_for 5 '[ -n "$(menu_window)" ]' && ok "a right click opens the menu" || fail "a right click opens the menu"
"$probe" grab root "$out/tray-menu.png"
xdotool key Down Down Down Return
step events page-change 1 '"scan"'
wait_for 5 '[ -z "$(popup_window)" ]'

# --- geometry written at every move and resize
xdotool windowactivate "$main"
xdotool windowmove "$main" 100 50
xdotool windowsize "$main" 1300 800
wait_for 5 '[ "$(cat "$(stats_file)" 2>/dev/null)" = "{\"height\":800.0,\"width\":1300.0,\"x\":100.0,\"y\":50.0}" ]'
expect "window_stats.json after a move and a resize" "$(cat "$(stats_file)" 2>/dev/null)" \
  '{"height":800.0,"width":1300.0,"x":100.0,"y":50.0}'
xdotool windowminimize "$main"
sleep 0.5
expect "minimising writes nothing" "$(cat "$(stats_file)" 2>/dev/null)" \
  '{"height":800.0,"width":1300.0,"x":100.0,"y":50.0}'
end_shell first

# --- a moved executable registers again, and the geometry comes back where it was
mkdir -p "$HARNESS_WORK/moved dir"
cp "$bin" "$HARNESS_WORK/moved dir/tivoran-desktop"
start_shell "$HARNESS_WORK/moved dir/tivoran-desktop" moved
wait_for 10 'has_line "$HARNESS_WORK/shell.out" "Setting window size to 1300x800 at position (100, 50)"'
has_line "$HARNESS_WORK/shell.out" "Found window_stats.json, loading window statistics" && ok "found the file" || fail "found the file"
has_line "$HARNESS_WORK/shell.out" "Setting window size to 1300x800 at position (100, 50)" && ok "restored from the file" ||
  fail "restored from the file"
has_line "$HARNESS_WORK/shell.out" "register_deeplink: scheme registered" && ok "moved: registered again" ||
  fail "moved: registered again"
expect "the entry names the moved executable" "$(grep '^Exec=' "$XDG_DATA_HOME/applications/tivoran-desktop.desktop")" \
  "Exec=\"$HARNESS_WORK/moved dir/tivoran-desktop\" %u"
wait_for 5 '[ "$(geometry "$(main_window)")" = "100 50 1300 800" ]'
expect "the geometry survives a restart" "$(geometry "$(main_window)")" "100 50 1300 800"

# --- a first instance killed: its lock is stale, the next start takes over
kill -9 "$SHELL_PID"
wait "$SHELL_PID" 2>/dev/null
[ -e "$XDG_RUNTIME_DIR/com.tivoran.desktop.lock" ] && ok "the killed instance left its lock" || fail "lock left"
save_output moved
start_shell "$bin" takeover
ok "the next start after a killed one runs"
wait_for 10 'has_line "$HARNESS_WORK/shell.out" "Setting window size to 1300x800 at position (100, 50)"'
grep -q "register_deeplink" "$HARNESS_WORK/shell.out" && ok "back in place: registered again" || fail "back in place: registered again"
step listen
second_start "tivoran-desktop-dl://after/takeover"
step events deep-link://new-url 1 '["tivoran-desktop-dl://after/takeover"]'
end_shell takeover
start_shell "$bin" again
sleep 1
grep -q "register_deeplink" "$HARNESS_WORK/shell.out" && fail "registered again without a move" ||
  ok "the same place: nothing printed about registration"
end_shell again

# --- files that give the defaults
for c in 'garbage|not json at all|Failed to parse window_stats.json: not JSON at line 1, column 2' \
  'negative|{"width":-1300,"height":800,"x":100,"y":50}|Invalid window state detected (0x800 at 100, 50), using defaults' \
  'gone-monitor|{"width":1300,"height":800,"x":5000,"y":50}|Invalid window state detected (1300x800 at 5000, 50), using defaults' \
  'incomplete|{"width":1300,"height":800,"x":"100","y":50}|Window statistics are incomplete in window_stats.json' \
  'too-large|{"width":1e400,"height":800,"x":100,"y":50}|Failed to parse window_stats.json: a number out of range'; do
  IFS='|' read -r name text line <<<"$c"
  printf '%s' "$text" >"$(stats_file)"
  start_shell "$bin" "$name"
  wait_for 10 'has_line "$HARNESS_WORK/shell.out" "Setting window size to 1344x648"'
  has_line "$HARNESS_WORK/shell.out" "$line" && ok "$name file: $line" || fail "$name file: $line"
  wait_for 5 '[ "$(geometry "$(main_window)")" = "288 216 1344 720" ]'
  expect "$name file: default geometry" "$(geometry "$(main_window)")" "288 216 1344 720"
  end_shell "$name"
done
finish
