#!/usr/bin/env bash
# The framework commands in the real shell under Xvfb, driven through the DevTools protocol
# (framework.mjs): the file-system scope, the asset protocol, the folders, OS values, a named
# shell command, the message box (answered with Escape through xdotool) and a restart that
# re-executes the shell in the same process.
#   framework_test.sh SHELL_BINARY
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1
export TV_UI_DIR=${TV_UI_DIR:-$here/../../ui}
source "$here/harness.sh"
trap harness_stop EXIT
status=0
fail() { echo "not ok - $1"; status=1; }

harness_display || exit 1
harness_env
mkdir -p "$HOME/Downloads"
harness_start_shell "$bin"
harness_wait_devtools || { fail "shell started"; cat "$HARNESS_WORK/shell.err" >&2; exit 1; }
first_pid=$SHELL_PID

# Presses Escape on the message box once the script says it is open.
node "$here/framework.mjs" "$DEVTOOLS_PORT" first "$HOME" | while IFS= read -r line; do
  if [ "$line" = DIALOG-OPEN ]; then
    for _ in $(seq 1 100); do
      win=$(xdotool search --name 'A new version of Tivoran Desktop' 2>/dev/null | head -n 1)
      [ -n "$win" ] && break
      sleep 0.1
    done
    [ -n "$win" ] && xdotool windowactivate --sync "$win" key --clearmodifiers Escape
  else
    echo "$line"
  fi
done
[ "${PIPESTATUS[0]}" = 0 ] || status=1

# The restarted shell has the same process id and serves its pages again.
sleep 0.5
harness_wait_devtools || fail "restarted shell serves its pages"
kill -0 "$first_pid" 2>/dev/null && echo "ok - restart keeps the process" || fail "restart keeps the process"
node "$here/framework.mjs" "$DEVTOOLS_PORT" restarted "$HOME" || status=1
harness_wait_exit "$first_pid" 10
[ "$EXIT_CODE" = 0 ] && echo "ok - restarted shell exits with 0" || fail "restarted shell exit: $EXIT_CODE"
exit $status
