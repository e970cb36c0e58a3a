#!/usr/bin/env bash
# The product on its embedded default: installs what is missing, builds, brings the lab up, and
# runs the service and the desktop shell inside the lab's `pc` namespace with the lab's settings
# (the shell on the current display, or on a private Xvfb when there is none). Ctrl+C stops
# both and removes the lab. TV_LAB_ID=x runs a second lab beside the first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${TV_JOBS:-$(nproc)}"

bash lab/lab.sh down 2>/dev/null || true
bash lab/lab.sh up
pids=()
cleanup() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  bash lab/lab.sh down
}
trap cleanup EXIT INT TERM

# Every fake of an outside service (lab/*/start.sh), for example the account service in wan.
bash lab/lab.sh start all

# The lab's settings go into the process environment, where they win over the shipped .env:
# this lab's (TV_LAB_ID), with a single-instance lock of its own for its shell.
source scripts/lab-run-env.sh
lab_env_text=$(lab_run_env "$PWD")
mapfile -t lab_env <<<"$lab_env_text"
# The shell's resource folder is the service's: the pages copy its log from there.
lab_env+=("TIVORAN_RESOURCE_DIR=$PWD/build/service/daemon")
in_pc() { bash lab/lab.sh exec pc env "${lab_env[@]}" "$@"; }

echo "service: log in build/service/daemon/tivoran-desktop.log"
in_pc build/service/daemon/daemon &
pids+=($!)
if [ -x build/src/tivoran-desktop ]; then
  in_pc scripts/run-shell.sh &
  pids+=($!)
fi
echo "running in the lab (Ctrl+C stops everything)"
wait -n "${pids[@]}" || true
