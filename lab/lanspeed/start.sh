#!/usr/bin/env bash
# The gateway console's LAN throughput server in gw: http://198.18.0.1:8901/speedtest/lan (a
# speed-test server below that path). Requests are recorded to $RUN/logs/lanspeed-requests.log;
# LANSPEED_ARGS adds fault flags (fake_testserver.cpp).
set -euo pipefail
bin=$TV_BUILD_DIR/lab/speedtest
# shellcheck disable=SC2086
"$LAB" service lanspeed gw "$bin/fake_testserver" --bind 198.18.0.1 --port 8901 --version 1.0 \
  --prefix /speedtest/lan --record "$RUN/logs/lanspeed-requests.log" ${LANSPEED_ARGS:-}
for _ in $(seq 100); do grep -q '^LISTEN ' "$RUN/logs/lanspeed.log" 2>/dev/null && exit 0; sleep 0.1; done
echo "lanspeed: the server did not start: $(cat "$RUN/logs/lanspeed.log")" >&2
exit 1
