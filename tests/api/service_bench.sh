#!/usr/bin/env bash
# Benchmark of the service program on loopback: start to first answer, idle memory, and load.
#
#   tests/api/service_bench.sh build/service/daemon/daemon [seconds]
#
# 1. Start to first answer: from starting the program to the first 200 of an authenticated
#    request (the token read from the token socket as soon as it serves), median of 9 starts.
# 2. Idle memory: Rss, Pss and Anonymous of /proc/PID/smaps_rollup two seconds after the start.
# 3. Load: wrk, 50 connections, `seconds` (20 by default), GET /secrets/encryption_type.
set -euo pipefail
daemon=$(realpath "$1")
seconds=${2:-20}
tmp=$(mktemp -d /tmp/tv-service-bench-XXXXXX)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"' EXIT
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

starts=$(/usr/bin/python3 - "$daemon" "$tmp" <<'EOF'
import os, socket, subprocess, sys, time
daemon, tmp = sys.argv[1], sys.argv[2]
def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p
times = []
for run in range(9):
    base = f"{tmp}/start{run}"
    os.makedirs(base)
    port = free_port()
    env = dict(os.environ, BASE=base, TIVORAN_AUTH_SOCKET=f"{base}/run/auth.sock", API_PORT=str(port),
               TIVORAN_CONSOLE_UID=str(os.getuid()), TIVORAN_SEAT_FILE=f"{base}/no-seat")
    t0 = time.monotonic()
    p = subprocess.Popen([daemon], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    token = b""
    while time.monotonic() - t0 < 10:
        try:
            if not token:
                u = socket.socket(socket.AF_UNIX); u.connect(f"{base}/run/auth.sock")
                token = u.recv(64); u.close()
            c = socket.create_connection(("127.0.0.1", port))
            c.sendall(b"GET /secrets/encryption_type HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tivoran-Client: 1\r\n"
                      b"Authorization: Bearer " + token + b"\r\nConnection: close\r\n\r\n")
            answer = c.recv(64); c.close()
            if answer.startswith(b"HTTP/1.1 200"):
                times.append((time.monotonic() - t0) * 1000)
                break
        except OSError:
            pass
        time.sleep(0.0005)
    p.terminate(); p.wait()
times.sort()
print(f"{times[len(times)//2]:.1f} ms (min {times[0]:.1f}, max {times[-1]:.1f})")
EOF
)
echo "start to first answer: $starts"

port=$(free_port)
BASE=$tmp TIVORAN_AUTH_SOCKET=$tmp/run/auth.sock API_PORT=$port TIVORAN_CONSOLE_UID=$(id -u) \
  TIVORAN_SEAT_FILE=$tmp/no-seat "$daemon" >"$tmp/out" 2>&1 &
pid=$!
for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.02; done
sleep 2
echo "idle memory: $(grep -E '^(Rss|Pss|Anonymous):' /proc/$pid/smaps_rollup | tr -s ' ' | tr '\n' ' ')"

token=$(socat -u "UNIX-CONNECT:$tmp/run/auth.sock" -)
wrk -t4 -c50 -d"${seconds}s" --latency -H "X-Tivoran-Client: 1" -H "Authorization: Bearer $token" \
  "http://127.0.0.1:$port/secrets/encryption_type" | grep -E 'Requests/sec|99%|50%|Latency  '
