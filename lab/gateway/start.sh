#!/usr/bin/env bash
# The gateway console's fake in gw: HTTPS with the lab's certificate on port 8900 of every gw
# address (198.18.0.1, and 198.18.1.1 once Wi-Fi is up). Answers from console.json; the mode is
# GATEWAY_MODE at start (default normal) and the first word of $RUN/gateway/mode at each request
# (normal, slow[:S], error, status:N, huge, invalid, silent; see fake_console.py). Requests are
# logged to $RUN/logs/gateway-requests.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$RUN/gateway"
"$LAB" service gateway gw python3 "$here/fake_console.py" --bind 0.0.0.0 --port 8900 \
  --cert "$RUN/ca/server.pem" --key "$RUN/ca/server.key" --data "${GATEWAY_DATA:-$here/console.json}" \
  --mode "${GATEWAY_MODE:-normal}" --control "$RUN/gateway/mode" --log "$RUN/logs/gateway-requests.log"
for _ in $(seq 100); do grep -qx 8900 "$RUN/logs/gateway.log" 2>/dev/null && exit 0; sleep 0.1; done
echo "gateway: the fake did not start: $(cat "$RUN/logs/gateway.log")" >&2
exit 1
