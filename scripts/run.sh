#!/usr/bin/env bash
# The product on its embedded default: installs what is missing, builds, brings the lab up, and
# runs the service and the desktop shell inside the lab's `pc` namespace with the lab's settings
# (the shell on the current display, or on a private Xvfb when there is none). Ctrl+C stops
# both and removes the lab.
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

# The lab's settings go into the process environment, where they win over the shipped .env.
mapfile -t lab_env < <(grep -E '^[A-Z_]+=' lab/run/lab.env)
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
