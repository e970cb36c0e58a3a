#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service in the foreground until Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${TV_JOBS:-$(nproc)}"
exec build/service/daemon/daemon
