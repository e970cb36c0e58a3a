#!/usr/bin/env bash
# Installs, builds and runs every test: the optimised build, then the same tests under
# ASan+UBSan and under ThreadSanitizer. Prints each ctest summary and, last, the totals.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh || exit 1

presets=${TV_PRESETS:-"default asan tsan"}
passed=0
failed=0
status=0
problems=()

# Build jobs: one a core, but no more than the memory holds. A sanitizer build's compiler takes
# up to about 2 GiB a job; one job too many on a machine with many cores gets the compiler killed.
build_jobs() {
  local per_job_mib=$1 avail_kib cap
  if [ -n "${TV_JOBS:-}" ]; then echo "$TV_JOBS" && return; fi
  avail_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  cap=$((avail_kib / 1024 / per_job_mib))
  ((cap < 1)) && cap=1
  ((cap > $(nproc))) && cap=$(nproc)
  echo "$cap"
}
# The tree stays formatted: an unformatted file is one failure.
if scripts/check-format.sh; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
# The libraries stand below the service and the shipped programs free of the lab: an include
# that climbs is one failure.
if scripts/check-layers.sh; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
for preset in $presets; do
  if [ "$preset" = default ]; then jobs=$(build_jobs 1200); else jobs=$(build_jobs 2200); fi
  echo "=== $preset: configure and build ($jobs jobs)"
  build_log=$(mktemp)
  built=0
  if cmake --preset "$preset" >"$build_log" 2>&1; then
    cmake --build --preset "$preset" -j "$jobs" 2>&1 | tee -a "$build_log" | grep -vE '^\[[0-9]+/[0-9]+\] '
    [ "${PIPESTATUS[0]}" -eq 0 ] && built=1
    # A compiler killed for memory is not the code's fault: once more with a quarter of the jobs.
    if ((!built)); then
      echo "=== $preset: build failed; again with $(((jobs + 3) / 4)) jobs"
      cmake --build --preset "$preset" -j $(((jobs + 3) / 4)) 2>&1 | tee -a "$build_log" | grep -vE '^\[[0-9]+/[0-9]+\] '
      [ "${PIPESTATUS[0]}" -eq 0 ] && built=1
    fi
  fi
  if ((!built)); then
    echo "=== $preset: build failed"
    problems+=("$preset build failed:" "$(grep -E -m 20 'error|Error|Killed|No space|FAILED' "$build_log")")
    rm -f "$build_log"
    status=1
    failed=$((failed + 1))
    continue
  fi
  rm -f "$build_log"
  echo "=== $preset: tests"
  log=$(mktemp)
  if [ "$preset" = default ]; then test_jobs=$(build_jobs 400); else test_jobs=$(build_jobs 700); fi
  ctest --preset "$preset" --output-on-failure -j "$test_jobs" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  # "100% tests passed, 0 tests failed out of 42"
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  rm -f "$log"
  # CI keeps its disk small: a sanitizer build is not used after its tests, and the default
  # build's programs (the lab's fakes among them) stay for the later tests, its objects need not.
  if [ "${TV_PRUNE:-0}" = 1 ]; then
    if [ "$preset" = default ]; then find build -name '*.o' -delete; else rm -rf "build-$preset"; fi
  fi
done

# Page tests print their own totals; scripts/test-ui.sh (when present) prints "N passed, N failed".
if [ -x scripts/test-ui.sh ]; then
  log=$(mktemp)
  scripts/test-ui.sh 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    passed=$((passed + $(sed -E 's/^([0-9]+) passed.*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
  fi
  rm -f "$log"
fi

if ((${#problems[@]})); then
  printf '%s\n' "${problems[@]}"
  df -h . | tail -n 1
  free -m | sed -n 2p
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
