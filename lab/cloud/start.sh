#!/usr/bin/env bash
# The fake cloud access service (cloud.lab.test) and configuration document
# (cloudconfig.lab.test) in wan on 443; what the service side receives goes to
# $RUN/logs/cloud-requests.log. CLOUD_ARGS adds flags (fake_cloud.py --help).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
salt=$(sed -n 's/^PEERLINK_TOKEN_SALT=//p' "$RUN/lab.env")
"$LAB" service cloud wan python3 "$here/fake_cloud.py" --bind 198.19.0.12 --bind 198.19.0.17 \
  --port 443 --cert "$RUN/ca/server.pem" --key "$RUN/ca/server.key" --salt "$salt" \
  --iot-host broker.lab.test --access acc --log "$RUN/logs/cloud-requests.log" ${CLOUD_ARGS:-}
for _ in $(seq 100); do grep -qx "LISTEN 443" "$RUN/logs/cloud.log" 2>/dev/null && exit 0; sleep 0.1; done
echo "cloud: the fake did not start: $(cat "$RUN/logs/cloud.log")" >&2
exit 1
