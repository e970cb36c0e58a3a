#!/usr/bin/env bash
# Installs, builds and runs every test: the optimised build, then the same tests under
# ASan+UBSan and under ThreadSanitizer. Prints each ctest summary and, last, the totals.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh || exit 1

jobs=${TV_JOBS:-$(nproc)}
presets=${TV_PRESETS:-"default asan tsan"}
passed=0
failed=0
status=0
# The tree stays formatted: an unformatted file is one failure.
if scripts/check-format.sh; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
for preset in $presets; do
  echo "=== $preset: configure and build"
  if ! cmake --preset "$preset" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
    echo "=== $preset: build failed"
    status=1
    failed=$((failed + 1))
    continue
  fi
  echo "=== $preset: tests"
  log=$(mktemp)
  ctest --preset "$preset" --output-on-failure -j "$jobs" 2>&1 | tee "$log"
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

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
