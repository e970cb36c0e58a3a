#!/usr/bin/env bash
# The speed-test directory and three test servers in wan. The directory listens on wan's
# 127.0.0.1:9300 behind the backend (backend.lab.test:443, the account feature, started here when
# it is not running yet), the test servers on speed1/2/3.lab.test:443 with the lab's certificate.
# Records: $RUN/logs/speed-directory-requests.log and $RUN/logs/speedN-requests.log.
# SPEEDTEST_DIR_ARGS and SPEEDTEST_SERVER_ARGS add fault flags (fake_directory.cpp,
# fake_testserver.cpp).
set -euo pipefail
bin=$TV_BUILD_DIR/lab/speedtest
[ -x "$bin/fake_directory" ] || { echo "speedtest: build the fakes first ($bin)" >&2; exit 1; }
"$LAB" start account
servers=()
for n in 1 2 3; do
  addr=198.19.0.2$n
  # shellcheck disable=SC2086
  "$LAB" service "speed$n" wan "$bin/fake_testserver" --bind "$addr" --port 443 --version 1.0 \
    --tls-cert "$RUN/ca/server.pem" --tls-key "$RUN/ca/server.key" \
    --record "$RUN/logs/speed$n-requests.log" ${SPEEDTEST_SERVER_ARGS:-}
  servers+=("--server=https://speed$n.lab.test,Lab Net $n,City $n,Labland")
done
# shellcheck disable=SC2086
"$LAB" service speed-directory wan "$bin/fake_directory" --port 9300 "${servers[@]}" \
  --record "$RUN/logs/speed-directory-requests.log" ${SPEEDTEST_DIR_ARGS:-}
for name in speed1 speed2 speed3 speed-directory; do
  ok=""
  for _ in $(seq 100); do
    grep -q '^LISTEN ' "$RUN/logs/$name.log" 2>/dev/null && { ok=1; break; }
    sleep 0.1
  done
  [ -n "$ok" ] || { echo "speedtest: $name did not start: $(cat "$RUN/logs/$name.log")" >&2; exit 1; }
done
