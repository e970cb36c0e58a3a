# The lab of the device database's test and benchmark, sourced after lab/testlib.sh and
# tests/shell/harness.sh: the static-content host serving a generated database of $models
# models, the daemon (whose log receives the pages' lines, $log) pointed elsewhere for its own
# copy, so every request the host sees ($requests) is the pages', and a display for the shell.
#   devicedb_rig DAEMON VERSION    sets db, gen, requests, log, cache
#   devicedb_shell SHELL PORT DIR  starts the shell in pc; sets shell_pid
models=${models:-200}

devicedb_rig() {
  db=$tmp/zemradb.json
  gen() { python3 "$lab_src/lab/fingerprint/gen_zemradb.py" "$db" --count "$models" "$@"; }
  gen --version "$2"
  export FINGERPRINT_DATA=$db
  lab_start fingerprint
  requests=$run/logs/fingerprint-requests.log
  touch "$requests"
  lab_daemon_start "$1" TIVORAN_STATIC_HOST=nowhere.lab.test
  log=$base/tivoran-desktop.log
  harness_display || die "no display"
  harness_env
  cache=$XDG_CACHE_HOME/com.tivoran.desktop/assets
}

devicedb_shell() {
  # shellcheck disable=SC2046
  harness_lab_shell "$1" "$2" "$3" $(grep -E '^[A-Z_]+=' "$run/lab.env") TIVORAN_COLOR_SCHEME=light ||
    die "the shell did not start"
  shell_pid=$SHELL_PID
}
