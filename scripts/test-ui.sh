#!/usr/bin/env bash
# Page tests (vitest) of ui/. Prints, last, one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../ui"
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
report=$(mktemp)
trap 'rm -f "$report"' EXIT
npx --offline vitest run --reporter=default --reporter=json --outputFile.json="$report"
status=$?
if [ -s "$report" ]; then
  read -r passed failed < <(node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    console.log(r.numPassedTests, r.numFailedTests + (r.success || r.numFailedTests ? 0 : 1));' "$report")
else
  passed=0 failed=1
fi
echo "$passed passed, $failed failed"
exit $status
