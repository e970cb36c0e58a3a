#!/usr/bin/env bash
# The pages' start-up figures: the main-page script after Brotli (the language tables
# apart), and DOMContentLoaded to first meaningful paint in the real shell, over RUNS
# fresh starts (first start: the terms page).
#   pages_bench.sh [BUILD_DIR] [RUNS]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
runs=${2:-7}
manifest=$build/src/pages-gen/manifest.tsv
bin=$build/src/tivoran-desktop
export TV_UI_DIR=${TV_UI_DIR:-$here/../../ui}
[ -f "$manifest" ] && [ -x "$bin" ] || { echo "build the default preset first" >&2; exit 1; }

echo "== embedded pages (Brotli bytes; goal: main-page script <= 250000)"
awk -F'\t' '
  $1 ~ /^\/assets\/index-.*\.js$/ { printf "main-page script   %-40s %8d (raw %d)\n", $1, $3, $4; main += $3 }
  $1 ~ /^\/assets\/(en|ar-SA|de-DE|es-MX|ja-JP|ko-KR|pt-BR|ru-RU|zh-hans|zh-hant)-[A-Za-z0-9_-]+\.js$/ { tables += $3; n++ }
  $1 ~ /\.(woff2?|css)$/ || $1 == "/index.html" { rest += $3 }
  END {
    printf "language tables    %d modules, %d in all, %d on average\n", n, tables, n ? tables / n : 0
    printf "document, style, fonts %d\n", rest
    printf "main-page script: %d bytes %s\n", main, (main <= 250000 ? "(within the goal)" : "(OVER the goal)")
  }' "$manifest"

source "$here/harness.sh"
trap harness_stop EXIT
export TIVORAN_COLOR_SCHEME=none
harness_display || exit 1
samples=()
for i in $(seq 1 "$runs"); do
  SHELL_HOME=$(mktemp -d -p "$HARNESS_WORK")
  harness_start_shell "$bin"
  harness_wait_devtools || exit 1
  samples+=("$(node "$here/fmp_probe.mjs" "$DEVTOOLS_PORT")")
  kill "$SHELL_PID"
  harness_wait_exit "$SHELL_PID" 10
done
printf '%s\n' "${samples[@]}" | sort -n | awk -v runs="$runs" '
  { v[NR] = $1 } END {
    printf "== DOMContentLoaded to first meaningful paint over %d starts (goal <= 300 ms)\n", runs
    printf "min %.1f ms, median %.1f ms, max %.1f ms\n", v[1], v[int((NR + 1) / 2)], v[NR]
  }'
