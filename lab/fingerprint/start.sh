#!/usr/bin/env bash
# The maker's static-content host in wan: the device-fingerprint database and its icons over
# HTTPS with the lab's certificate, at fingerprint.lab.test (198.19.0.15:443), which the lab's
# TIVORAN_STATIC_HOST names. The mode is FINGERPRINT_MODE at start (default normal) and the first
# word of $RUN/fingerprint/mode at each request (normal, slow[:S], error, status:N, huge,
# invalid, silent). Requests are logged to $RUN/logs/fingerprint-requests.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$RUN/fingerprint"
"$LAB" service fingerprint wan python3 "$here/fake_fingerprint.py" --bind 198.19.0.15 --port 443 \
  --cert "$RUN/ca/server.pem" --key "$RUN/ca/server.key" --data "${FINGERPRINT_DATA:-$here/public.json}" \
  --mode "${FINGERPRINT_MODE:-normal}" --control "$RUN/fingerprint/mode" \
  --log "$RUN/logs/fingerprint-requests.log"
for _ in $(seq 100); do grep -qx 443 "$RUN/logs/fingerprint.log" 2>/dev/null && exit 0; sleep 0.1; done
echo "fingerprint: the fake did not start: $(cat "$RUN/logs/fingerprint.log")" >&2
exit 1
