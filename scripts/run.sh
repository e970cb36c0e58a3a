#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service in the foreground until Ctrl+C, with
# the environment file shipped beside it (build/service/daemon/.env).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${TV_JOBS:-$(nproc)}"
echo "service running in the foreground (Ctrl+C stops it); log: build/service/daemon/tivoran-desktop.log"
exec build/service/daemon/daemon
