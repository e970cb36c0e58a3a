#!/usr/bin/env bash
# The shell's Wi-Fi commands and connectivity check in the real shell, in the lab's pc: the four
# Wi-Fi commands against the lab's Wi-Fi world (element bytes intact, and the same networks and
# connection as the service's netsh stand-in prints), every failure state of the world, bad
# worlds (2,000 networks, hostile SSIDs, truncated and oversized element lists), and
# check_connectivity against the lab's stand-in of the public DNS server, up and down.
#   wlan_lab_test.sh SHELL_BINARY WINCMD_DIR [OUTPUT_DIR]
set -uo pipefail
shell_bin=$(realpath "$1")
wincmd=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
out=${3:-$PWD/wlan-lab-output}
mkdir -p "$out"
export TV_UI_DIR=${TV_UI_DIR:-$src/ui}
source "$src/lab/testlib.sh"
source "$src/tests/shell/harness.sh"
lab_begin
lab_on_exit harness_stop

lab_start wifi connectivity
world=$run/wifi/world.json
# One more access point whose beacon is given byte for byte: every byte value once.
python3 - "$world" <<'PY' || die "the test world was not written"
import json, sys
w = json.load(open(sys.argv[1]))
raw = bytes([221, 255]) + bytes(range(255)) + bytes([221, 1, 255])
w["accessPoints"].append({"ssid": "Raw-Bytes", "bssid": "0a:1b:2c:3d:4e:5f", "rssi": -66, "band": "5",
                          "channel": 149, "standard": "ac", "width": 80, "elements": raw.hex()})
json.dump(w, open(sys.argv[1], "w"))
PY
lab_exec pc env TIVORAN_WIFI_WORLD="$world" "$wincmd/netsh.exe" wlan show networks mode=Bssid >"$tmp/netsh-networks.txt" ||
  fail "netsh did not list the networks"
lab_exec pc env TIVORAN_WIFI_WORLD="$world" "$wincmd/netsh" wlan show interfaces >"$tmp/netsh-interfaces.txt" ||
  fail "netsh did not show the interface"

# The shell in pc with the lab's settings, on a display of its own.
harness_display || die "no display"
harness_env
dport=9334
# shellcheck disable=SC2046
harness_lab_shell "$shell_bin" $dport "$out" $(grep -E '^[A-Z_]+=' "$run/lab.env") || die "the shell did not start"
shell_pid=$SHELL_PID
step() { harness_lab_step "$here/wlan_lab.mjs" $dport "$@"; }

step scan "$world" "$tmp/netsh-networks.txt" "$tmp/netsh-interfaces.txt"
step states "$world"
step bad "$world"
step darwin

# --- connectivity: the listener up, then down, then up again
step connectivity true
lab_wait_log connectivity "connection from 198.18.0.10 sent 0 bytes" ||
  fail "the listener saw no connection closed without data: $(cat "$run/logs/connectivity.log")"
lab_stop connectivity
step connectivity false
lab_start connectivity
step connectivity true

kill -0 $shell_pid 2>/dev/null || fail "the shell ended: $(tail -n 5 "$out/shell.err")"
cp "$run/logs/connectivity.log" "$out/connectivity.log" 2>/dev/null
lab_end "Wi-Fi lab test"
