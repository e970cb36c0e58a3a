#!/usr/bin/env bash
# scripts/run.sh with two labs at once: each run reads its own lab's environment file
# (lab/run<TV_LAB_ID>/lab.env), and the two shells, each with the runtime folder its lab gives
# it, both run; a start in a runtime folder that already has a shell hands over and ends.
#   run_env_test.sh SHELL_BINARY
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$1
export TV_UI_DIR=${TV_UI_DIR:-$root/ui}
source "$root/scripts/lab-run-env.sh"
source "$here/harness.sh"
ids=("t$$a" "t$$b")
cleanup() {
  harness_stop
  for id in "${ids[@]}"; do rm -rf "$root/lab/run$id"; done
}
trap cleanup EXIT

status=0
ok() { echo "ok - $1"; }
fail() { echo "not ok - $1"; status=1; }

for id in "${ids[@]}"; do
  mkdir -p "$root/lab/run$id"
  printf 'TIVORAN_LAB_PROBE=%s\nnot a setting\n' "$id" >"$root/lab/run$id/lab.env"
done

declare -A envs
for id in "${ids[@]}"; do
  envs[$id]=$(TV_LAB_ID=$id lab_run_env "$root") || fail "lab_run_env for $id"
  grep -qx "TIVORAN_LAB_PROBE=$id" <<<"${envs[$id]}" && ! grep -q 'not a setting' <<<"${envs[$id]}" &&
    ok "lab $id: its own lab.env" || fail "lab $id: its own lab.env: ${envs[$id]}"
  grep -qx "XDG_RUNTIME_DIR=$root/lab/run$id/runtime" <<<"${envs[$id]}" &&
    [ "$(stat -c %a "$root/lab/run$id/runtime")" = 700 ] &&
    ok "lab $id: a runtime folder of its own, owner-only" || fail "lab $id: runtime folder"
  grep -qx "XDG_DATA_HOME=$root/lab/run$id/home/data" <<<"${envs[$id]}" &&
    ok "lab $id: a profile folder of its own" || fail "lab $id: profile folder"
done
TV_LAB_ID='a/../b' lab_run_env "$root" >/dev/null 2>&1 && fail "a bad lab id is refused" || ok "a bad lab id is refused"
TV_LAB_ID=none$$ lab_run_env "$root" >/dev/null 2>&1 && fail "a lab that is not up" || ok "a lab that is not up is an error"

harness_display || exit 1
harness_env
pids=()
ports=()
for id in "${ids[@]}"; do
  mapfile -t vars <<<"${envs[$id]}"
  port=$(harness_free_port)
  env "${vars[@]}" QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$port "$bin" \
    >"$HARNESS_WORK/shell-$id.out" 2>"$HARNESS_WORK/shell-$id.err" &
  pids+=($!)
  HARNESS_PIDS+=($!)
  ports+=($port)
done
up=0
for i in 0 1; do
  for _ in $(seq 1 300); do
    curl -sf "http://127.0.0.1:${ports[i]}/json/list" 2>/dev/null | grep '"url": *"tivoran://' >/dev/null && { up=$((up + 1)); break; }
    kill -0 "${pids[i]}" 2>/dev/null || break
    sleep 0.05
  done
done
kill -0 "${pids[0]}" 2>/dev/null && kill -0 "${pids[1]}" 2>/dev/null && [ $up = 2 ] &&
  ok "two labs' shells run side by side" ||
  { fail "two labs' shells run side by side"; tail -n 5 "$HARNESS_WORK"/shell-*.err >&2; }

# A start in the first lab's runtime folder finds its shell and hands over.
mapfile -t vars <<<"${envs[${ids[0]}]}"
env "${vars[@]}" "$bin" >"$HARNESS_WORK/second.out" 2>"$HARNESS_WORK/second.err" &
second=$!
HARNESS_PIDS+=($second)
harness_wait_exit "$second" 20
[ "$EXIT_CODE" = 0 ] && grep -q 'a new app instance was opened' "$HARNESS_WORK/shell-${ids[0]}.out" &&
  ok "a second start in one lab hands over to its shell" || fail "hand-over in one lab (exit $EXIT_CODE)"
exit $status
