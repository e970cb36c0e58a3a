#!/usr/bin/env bash
# Starts the desktop shell on the current display, or on a private Xvfb display with
# openbox when DISPLAY is unset. Runs until the shell ends (app_exit, closing the window,
# or Ctrl-C). The shell binary is TV_SHELL_BIN, else the default build's.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${TV_SHELL_BIN:-$root/build/src/tivoran-desktop}
[ -x "$bin" ] || { echo "run-shell: $bin not found; build first (cmake --preset default && cmake --build --preset default)" >&2; exit 1; }

source "$root/tests/shell/harness.sh"
trap harness_stop EXIT
trap 'exit 130' INT TERM
if [ -z "${DISPLAY:-}" ]; then
  harness_display || exit 1
  echo "run-shell: no display; started Xvfb on $DISPLAY"
fi
# Outside the lab the connectivity check stays on this machine (scripts/run.sh sets the lab's).
export TIVORAN_CONNECTIVITY_TARGET=${TIVORAN_CONNECTIVITY_TARGET:-127.0.0.1:9}
# Chromium refuses to run as root inside its sandbox.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
"$bin" "$@" &
HARNESS_PIDS+=($!)
wait $!
