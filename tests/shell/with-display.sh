#!/usr/bin/env bash
# Runs a command with DISPLAY set: the current display, or a private Xvfb with openbox.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${DISPLAY:-}" ]; then exec "$@"; fi
source "$here/harness.sh"
trap harness_stop EXIT
harness_display || exit 1
"$@"
