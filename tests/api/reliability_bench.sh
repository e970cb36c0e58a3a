#!/usr/bin/env bash
# What a hostile local process with the token can do to the service program, on 127.0.0.1 only.
#
#   tests/api/reliability_bench.sh build/service/daemon/daemon [rounds] [log-megabytes]
#
# 1. Lock-out: 10,000 authenticated WebSocket upgrades (1,000 at a time, each kept open) and
#    520 GET /crypto/genRSA/4096 at once, while a prober asks GET /secrets/encryption_type on a
#    fresh connection every 10 ms: the prober's p50, p99 and slowest answer (goal: p99 < 100 ms),
#    and how the upgrades and key generations were answered.
# 2. Memory: `rounds` (12 by default) bursts of 100 concurrent 8 MiB POST /wifi/scan bodies:
#    resident memory before, at the peak of each burst and 5 s after it (goal: < 100 MB).
# 3. Log file: `log-megabytes` (1,024 by default) of POST /log/ lines in 64 KiB bodies, 8
#    connections: the log file's size against its bound (LOG_FILE_MAX_MB, 32 in the .env).
set -euo pipefail
daemon=$(realpath "$1")
rounds=${2:-12}
log_mb=${3:-1024}
# Each of the 10,000 sockets is a file handle on the client's side: as many as allowed.
ulimit -n "$(ulimit -Hn)"
[ "$(ulimit -n)" = unlimited ] || [ "$(ulimit -n)" -ge 11000 ] ||
  { echo "needs 11,000 file handles, the hard limit is $(ulimit -Hn)"; exit 1; }
tmp=$(mktemp -d /tmp/tv-reliability-bench-XXXXXX)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"' EXIT
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cp "$(dirname "$daemon")/.env" "$tmp/.env"
BASE=$tmp TIVORAN_AUTH_SOCKET=$tmp/run/auth.sock API_PORT=$port TIVORAN_CONSOLE_UID=$(id -u) \
  TIVORAN_SEAT_FILE=$tmp/no-seat TIVORAN_WINCMD_FIXTURES="$(dirname "$0")/../interfaces/offline" \
  "$daemon" >"$tmp/out" 2>&1 &
pid=$!
for _ in $(seq 200); do [ -S "$tmp/run/auth.sock" ] && curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
token=$(socat -u "UNIX-CONNECT:$tmp/run/auth.sock" -)
bound=$(grep -E '^LOG_FILE_MAX_MB=' "$tmp/.env" | cut -d= -f2)

/usr/bin/python3 - "$port" "$token" "$pid" "$rounds" "$log_mb" "$tmp/tivoran-desktop.log" "$bound" <<'EOF'
import asyncio, os, sys, time

port, token, pid = int(sys.argv[1]), sys.argv[2].encode(), int(sys.argv[3])
rounds, log_mb, log_file, bound_mb = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6], int(sys.argv[7])
AUTH = b"Host: 127.0.0.1\r\nX-Tivoran-Client: 1\r\nAuthorization: Bearer " + token + b"\r\n"

def rss_mb():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0

async def status_of(request, timeout=120):
    """Sends one request on a fresh connection; the answer's status, or what went wrong."""
    try:
        r, w = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), timeout)
        w.write(request)
        await w.drain()
        line = await asyncio.wait_for(r.readline(), timeout)
        w.close()
        return line.split(b" ")[1].decode() if line.startswith(b"HTTP/1.1 ") else "closed"
    except (OSError, asyncio.TimeoutError) as e:
        return type(e).__name__

async def prober(stop, times):
    request = b"GET /secrets/encryption_type HTTP/1.1\r\n" + AUTH + b"Connection: close\r\n\r\n"
    while not stop.is_set() or len(times) < 200:
        t0 = time.monotonic()
        status = await status_of(request, 30)
        times.append((time.monotonic() - t0) * 1000 if status == "200" else float("inf"))
        await asyncio.sleep(0.01)

async def lockout():
    stop, times = asyncio.Event(), []
    probe = asyncio.create_task(prober(stop, times))
    upgrade = (b"GET /ws HTTP/1.1\r\n" + AUTH + b"Connection: Upgrade\r\nUpgrade: websocket\r\n"
               b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
    held, results = [], {}
    gate = asyncio.Semaphore(1000)
    async def ws():
        async with gate:
            try:
                r, w = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 30)
                w.write(upgrade)
                line = await asyncio.wait_for(r.readline(), 30)
                key = line.split(b" ")[1].decode() if line else "closed"
                held.append(w)
            except (OSError, asyncio.TimeoutError) as e:
                key = type(e).__name__
            results[key] = results.get(key, 0) + 1
    keygen = b"GET /crypto/genRSA/4096 HTTP/1.1\r\n" + AUTH + b"Connection: close\r\n\r\n"
    t0 = time.monotonic()
    outcomes = await asyncio.gather(*[ws() for _ in range(10000)],
                                    *[status_of(keygen, 300) for _ in range(520)])
    attack = time.monotonic() - t0
    stop.set()
    await probe
    for w in held:
        w.close()
    keys = {}
    for o in outcomes[10000:]:
        keys[o] = keys.get(o, 0) + 1
    ok = sorted(times)
    p = lambda q: ok[min(len(ok) - 1, int(q * len(ok)))]
    failed = sum(1 for t in ok if t == float("inf"))
    ok_only = [t for t in ok if t != float("inf")]
    print(f"lock-out ({attack:.1f} s): cheap route p50 {p(0.5):.1f} ms, p99 {p(0.99):.1f} ms, "
          f"slowest answer {ok_only[-1]:.1f} ms over {len(ok)} requests, {failed} not answered 200")
    print(f"  WebSocket upgrades: {results}; genRSA/4096: {keys}")

async def memory():
    body = b"[" + b"0," * (((8 << 20) - 3) // 2) + b"0]"  # just under the route's 8 MiB
    head = (b"POST /wifi/scan HTTP/1.1\r\n" + AUTH + b"Content-Length: " + str(len(body)).encode()
            + b"\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n")
    async def post():
        # The body goes once the server asks for it; a refusal comes instead of the 100.
        try:
            r, w = await asyncio.open_connection("127.0.0.1", port)
            w.write(head)
            line = await asyncio.wait_for(r.readline(), 120)
            if line.startswith(b"HTTP/1.1 100"):
                await r.readline()
                w.write(body)
                await w.drain()
                line = await asyncio.wait_for(r.readline(), 120)
            w.close()
            return line.split(b" ")[1].decode() if line.startswith(b"HTTP/1.1 ") else "closed"
        except (OSError, asyncio.TimeoutError) as e:
            return type(e).__name__
    print(f"memory: {rss_mb():.0f} MB resident before")
    for n in range(rounds):
        peak, done = rss_mb(), False
        async def sample():
            nonlocal peak
            while not done:
                peak = max(peak, rss_mb())
                await asyncio.sleep(0.05)
        sampler = asyncio.create_task(sample())
        statuses = await asyncio.gather(*[post() for _ in range(100)])
        done = True
        await sampler
        await asyncio.sleep(5)
        counts = {}
        for s in statuses:
            counts[s] = counts.get(s, 0) + 1
        print(f"  round {n + 1}: peak {peak:.0f} MB, 5 s after {rss_mb():.0f} MB, answers {counts}")

async def log_volume():
    text = "x" * ((64 << 10) - 80)
    size = len('{"level":"info","text":"%08d %s"}' % (0, text))
    posts = (log_mb << 20) // size
    largest = 0
    async def writer(first, count):
        nonlocal largest
        r, w = await asyncio.open_connection("127.0.0.1", port)
        for i in range(count):
            # Lines that all differ: a repeated one would be counted, not written.
            body = ('{"level":"info","text":"%08d %s"}' % (first + i, text)).encode()
            w.write(b"POST /log/ HTTP/1.1\r\n" + AUTH + b"Content-Length: " + str(len(body)).encode()
                    + b"\r\n\r\n" + body)
            await w.drain()
            line = await r.readline()
            assert line.startswith(b"HTTP/1.1 200"), line
            while (await r.readline()) != b"\r\n":
                pass
            await r.readexactly(2)  # {}
            if i % 64 == 0:
                largest = max(largest, os.path.getsize(log_file))
        w.close()
    t0 = time.monotonic()
    await asyncio.gather(*[writer(k * (posts // 8), posts // 8) for k in range(8)])
    largest = max(largest, os.path.getsize(log_file))
    print(f"log: {posts // 8 * 8 * size >> 20} MB posted in {time.monotonic() - t0:.1f} s; "
          f"file {os.path.getsize(log_file) / 2**20:.1f} MB at the end, largest seen "
          f"{largest / 2**20:.1f} MB, bound {bound_mb} MB")

async def main():
    await lockout()
    await memory()
    await log_volume()
    print(f"service still running: {os.path.exists(f'/proc/{pid}')}, {rss_mb():.0f} MB resident")

asyncio.run(main())
EOF
