# Shell test harness, sourced by the shell's test scripts and scripts/run-shell.sh:
# a private X display (Xvfb + openbox), and the shell started on it with the DevTools
# protocol on loopback. Every process started here is ended by harness_stop.
#
#   harness_display            sets DISPLAY to a new Xvfb display with openbox on it
#   harness_start_shell BIN    starts the shell; sets SHELL_PID and DEVTOOLS_PORT
#   harness_wait_devtools      waits until the shell's page target is listed
#   harness_stop               ends what was started here

HARNESS_PIDS=()
HARNESS_WORK=${HARNESS_WORK:-$(mktemp -d)}

harness_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

harness_display() {
  local fifo=$HARNESS_WORK/displayfd
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >"$HARNESS_WORK/xvfb.log" 2>&1 &
  HARNESS_PIDS+=($!)
  local num
  read -r -t 20 num <"$fifo" || { echo "harness: Xvfb did not start" >&2; return 1; }
  export DISPLAY=:$num
  openbox --sm-disable >"$HARNESS_WORK/openbox.log" 2>&1 &
  HARNESS_PIDS+=($!)
}

# Fresh home for the shell unless the caller set one (a persistent profile lives there).
harness_env() {
  export HOME=${SHELL_HOME:-$HARNESS_WORK/home}
  export XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache XDG_CONFIG_HOME=$HOME/.config
  export XDG_RUNTIME_DIR=$HARNESS_WORK/runtime
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export QTWEBENGINE_DISABLE_SANDBOX=1
  export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --no-first-run"
  # No GPU on these displays: Qt Quick's software renderer and no GLX keep Mesa's
  # software rasteriser (and its LLVM) out of the process.
  export LIBGL_ALWAYS_SOFTWARE=1 QT_QUICK_BACKEND=software QT_XCB_GL_INTEGRATION=none
  export QT_QPA_PLATFORM=xcb
  # The connectivity check never leaves the machine from a test: a closed loopback port, unless
  # the caller names a lab host.
  export TIVORAN_CONNECTIVITY_TARGET=${TIVORAN_CONNECTIVITY_TARGET:-127.0.0.1:9}
}

harness_start_shell() {
  local bin=$1
  harness_env
  DEVTOOLS_PORT=$(harness_free_port)
  QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$DEVTOOLS_PORT "$bin" >"$HARNESS_WORK/shell.out" 2>"$HARNESS_WORK/shell.err" &
  SHELL_PID=$!
  HARNESS_PIDS+=($SHELL_PID)
}

harness_wait_devtools() {
  for _ in $(seq 1 200); do
    if curl -sf "http://127.0.0.1:$DEVTOOLS_PORT/json/list" 2>/dev/null | grep '"url": *"tivoran://' >/dev/null; then
      return 0
    fi
    kill -0 "$SHELL_PID" 2>/dev/null || { echo "harness: the shell ended early" >&2; return 1; }
    sleep 0.05
  done
  echo "harness: no DevTools target" >&2
  return 1
}

# In a lab test (lab/testlib.sh):
#   harness_lab_shell BIN PORT DIR [VAR=value ...]   the shell in the lab's pc with those settings
#       and the DevTools protocol on pc's loopback at PORT, its output in DIR/shell.out and
#       DIR/shell.err; waits for its page. Sets SHELL_PID.
#   harness_lab_step SCRIPT PORT ARG...   one step of a DevTools script, run in pc; its output is
#       printed and kept in $tmp/step.out, and a failed step fails the test.
harness_lab_shell() {
  local bin=$1 port=$2 dir=$3
  shift 3
  lab_exec pc env "$@" QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$port \
    bash -c 'bash "$0" && exec "$1"' "$lab_src/lab/assert-in-lab.sh" "$bin" >"$dir/shell.out" 2>"$dir/shell.err" &
  SHELL_PID=$!
  HARNESS_PIDS+=($SHELL_PID)
  for _ in $(seq 200); do
    lab_exec pc curl -sf "http://127.0.0.1:$port/json/list" 2>/dev/null | grep '"url": *"tivoran://' >/dev/null && return 0
    kill -0 "$SHELL_PID" 2>/dev/null || { echo "harness: the shell ended: $(tail -n 5 "$dir/shell.err")" >&2; return 1; }
    sleep 0.05
  done
  echo "harness: no DevTools target in pc" >&2
  return 1
}

harness_lab_step() {
  local script=$1 port=$2
  shift 2
  lab_exec pc node "$script" "$port" "$@" >"$tmp/step.out" 2>&1
  local rc=$?
  cat "$tmp/step.out"
  [ $rc = 0 ] || fail "step $*"
}

# Waits up to $2 seconds for pid $1 to end; sets EXIT_CODE (its code, or "timeout").
harness_wait_exit() {
  local pid=$1 limit=${2:-10}
  EXIT_CODE=timeout
  for _ in $(seq 1 $((limit * 20))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      EXIT_CODE=$?
      return 0
    fi
    sleep 0.05
  done
}

harness_stop() {
  local i
  for ((i = ${#HARNESS_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${HARNESS_PIDS[i]}" 2>/dev/null
  done
  for pid in "${HARNESS_PIDS[@]}"; do
    wait "$pid" 2>/dev/null
  done
  HARNESS_PIDS=()
}
