#!/usr/bin/env bash
# Accuracy of the classic speed test on the lab's shaped gw-wan link (run by hand, not in CI):
# for each rate, iperf3 with 4 streams measures the goodput both ways, then the real daemon's
# classic test (three test servers in wan, the shipped settings) measures download and upload.
# Prints one row per rate: the two goodputs, the ratios, each phase's duration, the delay of its
# first progress frame after its stage frame, and the daemon's CPU use during each phase.
# Usage: accuracy_bench.sh [path/to/daemon] [RATE_MBIT...]    (default rates 10 100 500 940)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
daemon=$(realpath "${1:-$src/build/service/daemon/daemon}")
shift || true
rates=("$@")
((${#rates[@]})) || rates=(10 100 500 940)
command -v iperf3 >/dev/null || { echo "iperf3 is missing (scripts/deps.sh installs it)"; exit 1; }
source "$src/lab/testlib.sh"
lab_begin
export TV_BUILD_DIR=$(cd "$(dirname "$daemon")/../.." && pwd)
lab_start speedtest
cp "$(dirname "$daemon")/.env" "$base/.env"
lab_daemon_start "$daemon" LOG_LEVEL=info
lab_service iperf wan iperf3 -s -B 198.19.0.2
frames=$tmp/frames.jsonl
: >"$frames"
WS_TIMES=1 lab_service wsreader pc /usr/bin/python3 "$here/ws_frames.py" "ws://127.0.0.1:$port/ws" "$token" "$frames"
lab_wait_log wsreader connected || die "the frame reader did not connect"
pid=$(cat "$run/pids/daemon.pid")
sleep 0.5

iperf() {  # iperf [-R]: goodput in Mbit/s, 4 streams, 8 s, the first 2 s left out
  lab_exec pc iperf3 -c 198.19.0.2 -P 4 -t 8 -O 2 -J "$@" | python3 -c 'import json,sys
print("%.2f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e6))'
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

printf '%-6s | %-22s | %-22s | %-13s | %-17s | %-11s\n' "Mbit/s" "download iperf3/ours" "upload iperf3/ours" \
  "duration s" "first value ms" "CPU cores"
for rate in "${rates[@]}"; do
  bash "$src/lab/speedtest/shape.sh" "$rate"
  down_ref=$(iperf -R)
  up_ref=$(iperf)
  from=$(wc -l <"$frames")
  tfrom=$(wc -l <"$frames.times" 2>/dev/null || echo 0)
  lab_api POST /speed/classic
  ticks=()
  for i in $(seq 600); do
    tail -n +"$((tfrom + 1))" "$frames.times" 2>/dev/null | grep speed_finished >/dev/null && break
    # CPU ticks at each stage change, for the CPU use of each phase
    n=$(tail -n +"$((tfrom + 1))" "$frames.times" 2>/dev/null | grep -c -E 'speed_stage|speed_finished')
    while ((${#ticks[@]} < n)); do ticks+=("$(cpu_ticks) $(date +%s.%N)"); done
    sleep 0.1
  done
  while ((${#ticks[@]} < 3)); do ticks+=("$(cpu_ticks) $(date +%s.%N)"); done
  python3 - "$frames" "$from" "$frames.times" "$tfrom" "$rate" "$down_ref" "$up_ref" "$(getconf CLK_TCK)" "${ticks[@]}" <<'PY'
import json, sys
frames = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()[int(sys.argv[2]):]]
times = [l.split() for l in open(sys.argv[3]).read().splitlines()[int(sys.argv[4]):]]
rate, down_ref, up_ref, hz = sys.argv[5], float(sys.argv[6]), float(sys.argv[7]), float(sys.argv[8])
ticks = [tuple(map(float, t.split())) for t in sys.argv[9:12]]
last = {}
for f in frames:
    if f["type"] == "speed_progress":
        last[f["payload"]["stage"]] = f["payload"]["speed"] * 8 / 1e6
stage_at = {}
first_at = {}
current = None
for (t, kind), f in zip(times, frames):
    t = float(t)
    if kind == "speed_stage":
        current = f["payload"]
        stage_at[current] = t
    elif kind == "speed_progress" and current not in first_at:
        first_at[current] = t
    elif kind == "speed_finished":
        stage_at["end"] = t
dur = (stage_at["inet_up"] - stage_at["inet_down"], stage_at["end"] - stage_at["inet_up"])
first = tuple((first_at[s] - stage_at[s]) * 1000 for s in ("inet_down", "inet_up"))
cores = tuple((ticks[i + 1][0] - ticks[i][0]) / hz / (ticks[i + 1][1] - ticks[i][1]) for i in (0, 1))
down, up = last.get("inet_down", 0), last.get("inet_up", 0)
print("%-6s | %7.2f %7.2f %6.3f | %7.2f %7.2f %6.3f | %5.1f %5.1f   | %6.0f %6.0f     | %4.2f %4.2f" % (
    rate, down_ref, down, down / down_ref, up_ref, up, up / up_ref, dur[0], dur[1], first[0], first[1],
    cores[0], cores[1]))
PY
done
bash "$src/lab/speedtest/shape.sh" off
lab_daemon_stop
lab_end "accuracy benchmark"
