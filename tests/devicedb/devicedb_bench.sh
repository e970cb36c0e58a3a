#!/usr/bin/env bash
# The device database's figures in the real shell against the lab's static-content host with
# 200 models: the synchronisation from an empty cache and from a warm one (time, and bytes the
# host sent), over RUNS reloads of the main window each; then a list of 500 devices with their
# pictures (the kit sampler's, a virtual list) shown and scrolled through, with every task of
# 50 ms or more on the page's thread.
#   devicedb_bench.sh [BUILD_DIR] [RUNS]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-$src/build}")
runs=${2:-5}
shell_bin=$build/src/tivoran-desktop
daemon=$build/service/daemon/daemon
[ -x "$shell_bin" ] && [ -x "$daemon" ] || { echo "build the default preset first" >&2; exit 1; }
export TV_UI_DIR=${TV_UI_DIR:-$src/ui}
source "$src/lab/testlib.sh"
source "$src/tests/shell/harness.sh"
lab_begin
lab_on_exit harness_stop

source "$here/rig.sh"
devicedb_rig "$daemon" bench-1
dport=9336
devicedb_shell "$shell_bin" $dport "$tmp"
step() { harness_lab_step "$here/devicedb_lab.mjs" $dport "$@" >/dev/null; sed -n 's/^value: //p' "$tmp/step.out"; }
# The document as the host sends it (compact JSON).
doc_bytes=$(python3 -c 'import json,sys; print(len(json.dumps(json.load(open(sys.argv[1]))).encode()))' "$db")
# Wait for the start's own synchronisation, so the runs below start from a quiet page.
for _ in $(seq 600); do grep -q 'WebView: saveDevicesIcon took' "$log" && break; sleep 0.1; done

figures() { # NAME RESULTS...
  local name=$1
  shift
  printf '%s\n' "$@" | python3 -c '
import json, statistics, sys
name = sys.argv[1]
rows = [json.loads(l) for l in sys.stdin if l.strip()]
e = sorted(r["elapsedMs"] for r in rows)
p = sorted(r["iconPassMs"] for r in rows)
b = rows[-1]["bytes"]
print(f"{name}: {len(rows)} runs, sync median {statistics.median(e):.0f} ms (min {e[0]}, max {e[-1]}),"
      f" picture pass median {statistics.median(p):.0f} ms; {b} bytes fetched")' "$name"
}

echo "== device database sync, $models models with one picture each (document $doc_bytes bytes)"
cold=()
for _ in $(seq "$runs"); do
  rm -rf "$cache"
  l=$(wc -l <"$log")
  r=$(step bench-sync "$log" "$l")
  pngs=$(find "$cache/devices" -name '*.png' -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  cold+=("$(python3 -c 'import json,sys; r = json.loads(sys.argv[1]); r["bytes"] = int(sys.argv[2]) + int(sys.argv[3]); print(json.dumps(r))' "$r" "$doc_bytes" "$pngs")")
done
figures "empty cache" "${cold[@]}"
warm=()
for _ in $(seq "$runs"); do
  l=$(wc -l <"$log")
  r=$(step bench-sync "$log" "$l")
  warm+=("$(python3 -c 'import json,sys; r = json.loads(sys.argv[1]); r["bytes"] = int(sys.argv[2]); print(json.dumps(r))' "$r" "$doc_bytes")")
done
figures "warm cache" "${warm[@]}"

echo "== a list of 500 devices with their pictures, shown and scrolled through (goal: no task of 50 ms or more)"
step bench-list
lab_end "device database benchmark"
