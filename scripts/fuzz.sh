#!/usr/bin/env bash
# Builds the fuzz harnesses of tests/fuzz with clang 14 and libFuzzer (ASan + UBSan) in
# build-fuzz/ and runs each for a given time or number of inputs, starting from its seed
# corpus. New inputs go to build-fuzz/corpus/<harness>/, findings to
# build-fuzz/findings/<harness>/; the repository's corpora are only read.
#
#   bash scripts/fuzz.sh [SECONDS] [HARNESS...]     (default: 60 s each, every harness)
#
# TV_FUZZ_RUNS=N stops each harness after N inputs instead (SECONDS still bounds it),
# TV_FUZZ_PARALLEL=N runs N harnesses at once (1), TV_JOBS=N sets the build's parallelism.
# Prints one line a harness: inputs run, seconds, and "clean" or the finding's file.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
(($#)) && shift
all=(http_head_fuzz route_json_fuzz settings_fuzz wincmd_fuzz corvane_fuzz dns_fuzz
  cloud_frames_fuzz wifiscan_fuzz stun_fuzz window_stats_fuzz deep_link_fuzz handover_fuzz)
if (($#)); then harnesses=("$@"); else harnesses=("${all[@]}"); fi

if ! command -v clang++-14 >/dev/null ||
  [ ! -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ]; then
  bash scripts/deps.sh
fi

out=build-fuzz
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTV_FUZZ=ON -DTV_SANITIZE=address -DTV_BUILD_SHELL=OFF -DTV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$out" -j "${TV_JOBS:-4}" --target "${harnesses[@]}"

# fuzz_one NAME: runs one harness and prints its line.
fuzz_one() {
  local name=$1 bin corpus findings log runs=()
  bin=$(find "$out/tests/fuzz" -maxdepth 1 -type f -name "$name" -perm -u+x)
  corpus="$out/corpus/$name"
  findings="$out/findings/$name"
  log="$out/logs/$name.log"
  mkdir -p "$corpus" "$findings" "$out/logs"
  [ -n "${TV_FUZZ_RUNS:-}" ] && runs=(-runs="$TV_FUZZ_RUNS")
  local start=$SECONDS rc=0
  "$bin" -max_total_time="$seconds" "${runs[@]}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "tests/fuzz/corpus/$name" \
    >"$log" 2>&1 || rc=$?
  local execs found
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  found=$(find "$findings" -type f -newer "$log.start" 2>/dev/null | sed -n 1p)
  if ((rc == 0)) && [ -z "$found" ]; then
    printf '%-20s %12s inputs %6d s  clean\n' "$name" "${execs:-?}" $((SECONDS - start))
  else
    printf '%-20s %12s inputs %6d s  FOUND %s (log %s)\n' "$name" "${execs:-?}" \
      $((SECONDS - start)) "${found:-exit $rc}" "$log"
    return 1
  fi
}

status=0
running=0
for name in "${harnesses[@]}"; do
  mkdir -p "$out/logs" && : >"$out/logs/$name.log.start"
  fuzz_one "$name" &
  running=$((running + 1))
  if ((running >= ${TV_FUZZ_PARALLEL:-1})); then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
