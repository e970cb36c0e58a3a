#!/usr/bin/env bash
# The fake account service and the backend's token refresh in wan (account.lab.test,
# backend.lab.test) on 443; requests are logged to $RUN/logs/account-requests.log. The
# backend's speed-test directory paths go on to the directory of the speedtest feature (wan's
# 127.0.0.1:9300). Started once: a second start finds it running.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -f "$RUN/pids/account.pid" ] && kill -0 "$(cat "$RUN/pids/account.pid")" 2>/dev/null; then exit 0; fi
"$LAB" service account wan python3 "$here/fake_account.py" --bind 198.19.0.11 --bind 198.19.0.10 \
  --port 443 --cert "$RUN/ca/server.pem" --key "$RUN/ca/server.key" \
  --log "$RUN/logs/account-requests.log" --forward /api/v1/=127.0.0.1:9300 \
  --forward /api/v2/=127.0.0.1:9300 ${ACCOUNT_ARGS:-}
for _ in $(seq 100); do grep -qx 443 "$RUN/logs/account.log" 2>/dev/null && exit 0; sleep 0.1; done
echo "account: the fake did not start: $(cat "$RUN/logs/account.log")" >&2
exit 1
