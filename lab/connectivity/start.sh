#!/usr/bin/env bash
# The public DNS server's TCP port as the connectivity check sees it: a listener in wan at
# 198.19.0.60:53 that accepts connections and logs, per connection, how many bytes the client sent
# before it closed ($RUN/logs/connectivity.log). `lab.sh stop connectivity` takes it down, so a
# test can watch the check turn false.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$LAB" service connectivity wan python3 -u "$here/listener.py" 198.19.0.60 53
for _ in $(seq 100); do
  grep -qx "listening" "$RUN/logs/connectivity.log" 2>/dev/null && exit 0
  sleep 0.05
done
echo "connectivity: the listener did not start: $(cat "$RUN/logs/connectivity.log" 2>/dev/null)" >&2
exit 1
