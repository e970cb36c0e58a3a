#!/usr/bin/env bash
# The real shell under Xvfb and openbox, checked through the DevTools protocol: the
# command bridge, the embedded pages and their policy, open_url's hand-over, app_exit,
# and the persistent profile across a restart.
#   devtools_test.sh SHELL_BINARY [OUTPUT_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1
out=${2:-$PWD/shell-test-output}
mkdir -p "$out"
export TV_UI_DIR=${TV_UI_DIR:-$here/../../ui}
source "$here/harness.sh"
trap harness_stop EXIT

status=0
fail() { echo "not ok - $1"; status=1; }

record=$HARNESS_WORK/opened
cat >"$HARNESS_WORK/opener.sh" <<OPENER
#!/bin/sh
printf '%s\n' "\$#" "\$@" > '$record.tmp' && mv '$record.tmp' '$record'
OPENER
chmod +x "$HARNESS_WORK/opener.sh"
export TIVORAN_URL_OPENER=$HARNESS_WORK/opener.sh

harness_display || exit 1
for phase in first second; do
  harness_start_shell "$bin"
  if ! harness_wait_devtools; then
    fail "shell started ($phase)"
    cat "$HARNESS_WORK/shell.err" >&2
    break
  fi
  node "$here/devtools.mjs" "$DEVTOOLS_PORT" "$phase" "$out" "$record" || status=1
  if [ "$phase" = first ]; then
    harness_wait_exit "$SHELL_PID" 10
    [ "$EXIT_CODE" = 0 ] && echo "ok - app_exit ends the shell with 0" || fail "app_exit exit code: $EXIT_CODE"
    grep -qx 'open_url: refused url with disallowed scheme' "$HARNESS_WORK/shell.err" &&
      echo "ok - refused URL written to standard error" || fail "refused URL line on standard error"
    [ -d "$XDG_DATA_HOME/com.tivoran.desktop/QtWebEngine/tivoran-desktop" ] &&
      echo "ok - named persistent profile on disk" || fail "profile folder"
  fi
  cp "$HARNESS_WORK/shell.out" "$out/shell-$phase.out"
  cp "$HARNESS_WORK/shell.err" "$out/shell-$phase.err"
done
exit $status
