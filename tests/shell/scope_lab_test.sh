#!/usr/bin/env bash
# The pages' named shell commands in the real shell inside the lab's pc: the ping stand-in's
# real echo requests to the gateway (a reply), to a LAN device that drops ICMP (a time-out) and
# to a lab name, and the 6 GHz check against the lab's Wi-Fi world.
#   scope_lab_test.sh SHELL_BINARY [OUTPUT_DIR]
set -uo pipefail
shell_bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
out=${2:-$PWD/scope-lab-output}
mkdir -p "$out"
export TV_UI_DIR=${TV_UI_DIR:-$src/ui}
source "$src/lab/testlib.sh"
source "$here/harness.sh"
lab_begin
lab_on_exit harness_stop
lab_start wifi devices

harness_display || die "no display"
harness_env
dport=9335
# shellcheck disable=SC2046
harness_lab_shell "$shell_bin" $dport "$out" $(grep -E '^[A-Z_]+=' "$run/lab.env") || die "the shell did not start"
harness_lab_step "$here/scope_lab.mjs" $dport
kill -0 "$SHELL_PID" 2>/dev/null || fail "the shell ended: $(tail -n 5 "$out/shell.err")"
lab_end "shell scope lab test"
