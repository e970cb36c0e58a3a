#!/usr/bin/env bash
# The gateway console's fake in gw: HTTPS with the lab's certificate on port 8900 of every gw
# address (198.18.0.1, and 198.18.1.1 once Wi-Fi is up). Answers from console.json; the mode is
# CONSOLE_MODE at start (default normal) and the first word of $RUN/console/mode at each request
# (normal, slow[:S], error, status:N, huge, invalid, silent; see fake_console.py). Requests are
# logged to $RUN/logs/console-requests.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$RUN/console"
"$LAB" service console gw python3 "$here/fake_console.py" --bind 0.0.0.0 --port 8900 \
  --cert "$RUN/ca/server.pem" --key "$RUN/ca/server.key" --data "${CONSOLE_DATA:-$here/console.json}" \
  --mode "${CONSOLE_MODE:-normal}" --control "$RUN/console/mode" --log "$RUN/logs/console-requests.log"
for _ in $(seq 100); do grep -qx 8900 "$RUN/logs/console.log" 2>/dev/null && exit 0; sleep 0.1; done
echo "console: the fake did not start: $(cat "$RUN/logs/console.log")" >&2
exit 1
