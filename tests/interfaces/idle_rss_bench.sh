#!/usr/bin/env bash
# The idle daemon's memory: starts it in a lab of its own (pc with its Wi-Fi link, the console
# fake in gw), lets the start order finish (the interface inventory included), and prints its
# resident set after 5 s of idling: the whole RSS, the part private to it (anonymous memory)
# and its proportional share of the shared libraries (PSS). Goal: under 15 MB.
# Usage: idle_rss_bench.sh [path/to/daemon]   (default build/service/daemon/daemon)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
daemon=$(realpath "${1:-$src/build/service/daemon/daemon}")
source "$src/lab/testlib.sh"
lab_begin
lab_start wifi gateway
lab_daemon_start "$daemon" LOG_LEVEL=info
sleep 5
pid=$(pgrep -n -f "^$daemon\$" || true)
[ -n "$pid" ] || die "the daemon is not running"
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
anon=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status")
pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
echo "idle daemon: RSS ${rss} kB (anonymous ${anon} kB), PSS ${pss} kB; goal: under 15360 kB"
lab_end "idle RSS"
