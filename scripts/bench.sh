#!/usr/bin/env bash
# Builds the default configuration and runs every benchmark executable (or those named).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${TV_JOBS:-$(nproc)}"
if (($#)); then benches=("$@"); else mapfile -t benches < <(find build -type f -name '*_bench' -perm -u+x | sort); fi
for b in "${benches[@]}"; do echo "=== $b"; "$b" --benchmark_min_time=0.2; done
