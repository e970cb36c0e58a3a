#!/usr/bin/env bash
# The pages in the real shell, through the DevTools protocol: the terms gate, the language
# tables fetched on demand (read from the page scheme's request log), the error page, and
# screenshots of the entry, the terms gate and the kit sampler in both motifs and four
# languages at 1440 by 900.
#   pages_test.sh SHELL_BINARY [OUTPUT_DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1
out=${2:-$PWD/page-screenshots}
mkdir -p "$out"
export TV_UI_DIR=${TV_UI_DIR:-$here/../../ui}
source "$here/harness.sh"
trap harness_stop EXIT

record=$HARNESS_WORK/opened
cat >"$HARNESS_WORK/opener.sh" <<OPENER
#!/bin/sh
printf '%s\n' "\$@" >> '$record'
OPENER
chmod +x "$HARNESS_WORK/opener.sh"
export TIVORAN_URL_OPENER=$HARNESS_WORK/opener.sh
export TIVORAN_PAGE_LOG=$HARNESS_WORK/pages.log
# No desktop portal here: the system states no colour scheme.
export TIVORAN_COLOR_SCHEME=none

harness_display || exit 1
harness_start_shell "$bin"
if ! harness_wait_devtools; then
  cat "$HARNESS_WORK/shell.err" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
node "$here/pages_test.mjs" "$DEVTOOLS_PORT" "$out" "$TIVORAN_PAGE_LOG" "$record"
status=$?
cp "$HARNESS_WORK/shell.err" "$out/shell.err"
exit $status
