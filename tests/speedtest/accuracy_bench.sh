#!/usr/bin/env bash
# Accuracy of the classic speed test on the lab's shaped gw-wan link (run by hand, not in CI):
# for each round-trip time and rate, iperf3 with 4 streams measures the goodput both ways, then
# the real daemon's classic test (three test servers in wan, the shipped settings) measures
# download and upload. Prints one row per run: the two goodputs and ours, our ratio to iperf3 and
# to the link's goodput ceiling (95.64 % of the shaping rate, which iperf3 reaches), the ping and
# jitter of the start frame, each phase's duration, the delay of its first progress frame after
# its stage frame, and the daemon's CPU use during each phase.
# Usage: accuracy_bench.sh [path/to/daemon] [RATE...]
#   RATE: MBIT both ways, or DOWN/UP in Mbit/s (default rates 10 100 500 940 100/20)
#   TV_BENCH_RTTS="0 20"  round-trip times in ms; above 0 the test servers and iperf3 sit behind
#                         lab/speedtest/delay_relay.py, which holds each way for half of it
#   TV_BENCH_RUNS=1       classic tests per cell
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
daemon=$(realpath "${1:-$src/build/service/daemon/daemon}")
shift || true
rates=("$@")
((${#rates[@]})) || rates=(10 100 500 940 100/20)
read -r -a rtts <<<"${TV_BENCH_RTTS:-0 20}"
runs=${TV_BENCH_RUNS:-1}
command -v iperf3 >/dev/null || { echo "iperf3 is missing (scripts/deps.sh installs it)"; exit 1; }
source "$src/lab/testlib.sh"
lab_begin
export TV_BUILD_DIR=$(cd "$(dirname "$daemon")/../.." && pwd)
lab_start speedtest
cp "$(dirname "$daemon")/.env" "$base/.env"
lab_daemon_start "$daemon" LOG_LEVEL=info
bin=$TV_BUILD_DIR/lab/speedtest
frames=$tmp/frames.jsonl
: >"$frames"
WS_TIMES=1 lab_service wsreader pc /usr/bin/python3 "$here/ws_frames.py" "ws://127.0.0.1:$port/ws" "$token" "$frames"
lab_wait_log wsreader connected || die "the frame reader did not connect"
pid=$(cat "$run/pids/daemon.pid")

listening() {  # listening ADDR PORT: wan has a listener there
  local i
  for ((i = 0; i < 100; i++)); do
    lab_exec wan ss -Hltn "src $1:$2" | grep . >/dev/null && return 0
    sleep 0.1
  done
  die "nothing listens on $1:$2 in wan"
}

# place_servers RTT: the three test servers (speedN.lab.test:443) and iperf3 (198.19.0.2:5201)
# straight on wan's addresses, or behind delay relays there, the servers themselves on wan's
# loopback; the relays run in wan, so what they carry crosses the shaped link.
place_servers() {
  local half=$(($1 / 2)) n addr
  for n in 1 2 3 iperf; do
    lab_stop "speed$n"
    lab_stop "relay$n"
  done
  for n in 1 2 3; do
    addr=198.19.0.2$n
    ((half > 0)) && addr=127.0.0.1
    lab_service "speed$n" wan "$bin/fake_testserver" --bind "$addr" --port $((half > 0 ? 10440 + n : 443)) \
      --version 1.0 --tls-cert "$run/ca/server.pem" --tls-key "$run/ca/server.key"
    listening "$addr" $((half > 0 ? 10440 + n : 443))
    if ((half > 0)); then
      lab_service "relay$n" wan python3 "$src/lab/speedtest/delay_relay.py" --listen "198.19.0.2$n:443" \
        --to "127.0.0.1:$((10440 + n))" --delay-ms "$half"
      listening "198.19.0.2$n" 443
    fi
  done
  addr=198.19.0.2
  ((half > 0)) && addr=127.0.0.1
  lab_service speediperf wan iperf3 -s -B "$addr"
  listening "$addr" 5201
  if ((half > 0)); then
    lab_service relayiperf wan python3 "$src/lab/speedtest/delay_relay.py" --listen 198.19.0.2:5201 \
      --to 127.0.0.1:5201 --delay-ms "$half"
    listening 198.19.0.2 5201
  fi
}

iperf() {  # iperf [-R]: goodput in Mbit/s, 4 streams, 8 s, the first 2 s left out
  lab_exec pc iperf3 -c 198.19.0.2 -P 4 -t 8 -O 2 -J "$@" | python3 -c 'import json,sys
print("%.2f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e6))'
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

# curl_cpu MBIT: CPU seconds per Gbit of the curl tool downloading about 5 s of the link's rate
# from speed1 over HTTPS, beside ours in the same cell.
curl_cpu() {
  lab_exec pc python3 - "$run/ca/ca.pem" "https://speed1.lab.test/download?size=$(($1 * 625000))" <<'PY'
import resource, subprocess, sys
subprocess.run(["curl", "-s", "-o", "/dev/null", "--cacert", sys.argv[1], sys.argv[2]], check=True)
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.3f" % ((ru.ru_utime + ru.ru_stime) / (int(sys.argv[2].rsplit("=", 1)[1]) * 8 / 1e9)))
PY
}

printf '%-3s %-6s | %-29s | %-29s | %-9s | %-11s | %-13s | %-9s | %s\n' "RTT" "Mbit/s" \
  "download iperf3/ours/ratio/ceil" "upload iperf3/ours/ratio/ceil" "ping/jit" "duration s" \
  "first value ms" "CPU cores" "down CPU s/Gbit ours/curl"
for rtt in "${rtts[@]}"; do
  place_servers "$rtt"
  for rate in "${rates[@]}"; do
    bash "$src/lab/speedtest/shape.sh" "$rate"
    down_ref=$(iperf -R)
    up_ref=$(iperf)
    curl_ref=$(curl_cpu "${rate%/*}")
    for ((r = 0; r < runs; r++)); do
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
      python3 - "$frames" "$from" "$frames.times" "$tfrom" "$rate" "$down_ref" "$up_ref" "$(getconf CLK_TCK)" "$rtt" "$curl_ref" "${ticks[@]}" <<'PY'
import json, sys
frames = [json.loads(l) for l in open(sys.argv[1]).read().splitlines()[int(sys.argv[2]):]]
times = [l.split() for l in open(sys.argv[3]).read().splitlines()[int(sys.argv[4]):]]
rate, down_ref, up_ref, hz = sys.argv[5], float(sys.argv[6]), float(sys.argv[7]), float(sys.argv[8])
rtt, curl_ref = sys.argv[9], sys.argv[10]
ticks = [tuple(map(float, t.split())) for t in sys.argv[11:14]]
# The goodput ceiling of a tbf-shaped link: 95.64 % of its rate (what iperf3 reaches).
down_rate, up_rate = (float(x) for x in (rate.split("/") * 2)[:2])
last = {}
ping = jitter = float("nan")
for f in frames:
    if f["type"] == "speed_progress":
        last[f["payload"]["stage"]] = f["payload"]["speed"] * 8 / 1e6
    elif f["type"] == "speed_started":
        ping, jitter = f["payload"]["ping"], f["payload"]["jitter"]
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
ceil = lambda ours, mbit: ours / (mbit * 0.9564)
print("%-3s %-6s | %7.2f %7.2f %6.3f %6.3f | %7.2f %7.2f %6.3f %6.3f | %4s %4s | %5.1f %5.1f | %6.0f %6.0f | %4.2f %4.2f | %5.3f %s" % (
    rtt, rate, down_ref, down, down / down_ref, ceil(down, down_rate), up_ref, up, up / up_ref,
    ceil(up, up_rate), ping, jitter, dur[0], dur[1], first[0], first[1], cores[0], cores[1],
    cores[0] / (down / 1000) if down else float("nan"), curl_ref))
PY
    done
  done
done
bash "$src/lab/speedtest/shape.sh" off
lab_daemon_stop
lab_end "accuracy benchmark"
