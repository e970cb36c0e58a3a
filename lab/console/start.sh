#!/usr/bin/env bash
# The console simulator in wan: console "lab-console-1" of the account whose token is "acc",
# with the invitation secret below; it answers the cloud's relayed requests and the secret
# exchange on the broker. CONSOLE_ARGS adds or overrides flags (console_sim's main.cpp).
set -euo pipefail
sim=$TV_BUILD_DIR/lab/console/console_sim
[ -x "$sim" ] || { echo "console: build the target console_sim first" >&2; exit 1; }
salt=$(sed -n 's/^PEERLINK_TOKEN_SALT=//p' "$RUN/lab.env")
"$LAB" service console wan env PEERLINK_TOKEN_SALT="$salt" "$sim" --cloud https://198.19.0.12 \
  --iot-host 198.19.0.13 --ca "$RUN/ca/ca.pem" --device lab-console-1 --secret lab-console-secret-1 \
  --invitation 6a1f9e2c-3b4d-4e5f-8a7b-9c0d1e2f3a4b --account acc --name "Lab Console" \
  --ice '[{"urls":["stun:stun.lab.test:3478"]}]' ${CONSOLE_ARGS:-}
for _ in $(seq 150); do grep -qx READY "$RUN/logs/console.log" 2>/dev/null && exit 0; sleep 0.1; done
echo "console: did not start: $(cat "$RUN/logs/console.log")" >&2
exit 1
