# Sourced by scripts/run.sh: the settings a run in the lab TV_LAB_ID gives the service and the
# shell. The lab's own environment file (lab.sh keeps each lab's state in lab/run<ID>, or
# TV_LAB_RUN), and folders that keep two runs apart: the shell's single-instance lock and socket
# live in a runtime folder of the lab's own, so a second lab's shell does not hand over to the
# first one's; a named lab's shell also keeps its profile, cache and desktop entries in the
# lab's folder, since two shells cannot share one profile.
#
#   lab_run_folder ROOT   the lab's state folder (ROOT: the repository)
#   lab_run_env ROOT      KEY=VALUE lines; makes the folders they name

lab_run_folder() {
  local root=$1
  echo "${TV_LAB_RUN:-$root/lab/run${TV_LAB_ID:-}}"
}

lab_run_env() {
  local root=$1 run
  [[ "${TV_LAB_ID:-}" =~ ^[A-Za-z0-9]*$ ]] || { echo "run: TV_LAB_ID must be letters and digits" >&2; return 2; }
  run=$(lab_run_folder "$root")
  [ -r "$run/lab.env" ] || { echo "run: $run/lab.env not found (is the lab up?)" >&2; return 1; }
  grep -E '^[A-Z_][A-Z0-9_]*=' "$run/lab.env"
  mkdir -p "$run/runtime" && chmod 700 "$run/runtime"
  echo "XDG_RUNTIME_DIR=$run/runtime"
  if [ -n "${TV_LAB_ID:-}" ]; then
    mkdir -p "$run/home/data" "$run/home/cache" "$run/home/config"
    echo "XDG_DATA_HOME=$run/home/data"
    echo "XDG_CACHE_HOME=$run/home/cache"
    echo "XDG_CONFIG_HOME=$run/home/config"
  fi
}
