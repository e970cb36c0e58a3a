#!/usr/bin/env bash
# The MQTT broker (broker.lab.test) in wan on 443: MQTT over a secure WebSocket whose presigned
# addresses the fake cloud checks. Its modules come from `npm ci` (scripts/deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ -d "$here/node_modules/aedes" ] || { echo "broker: run scripts/deps.sh (npm ci in lab/broker)" >&2; exit 1; }
"$LAB" service broker wan node "$here/broker.js" --bind 198.19.0.13 --port 443 \
  --cert "$RUN/ca/server.pem" --key "$RUN/ca/server.key" --ca "$RUN/ca/ca.pem" --cloud https://198.19.0.12
for _ in $(seq 100); do grep -qx "LISTEN 443" "$RUN/logs/broker.log" 2>/dev/null && exit 0; sleep 0.1; done
echo "broker: did not start: $(cat "$RUN/logs/broker.log")" >&2
exit 1
