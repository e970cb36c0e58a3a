#!/usr/bin/env python3
"""Opens the service's WebSocket, optionally posts a ping-target list, and prints the payloads of
the first COUNT "ping_result" frames that satisfy WANT (a Python expression over p, the payload),
one JSON line each. Exits 1 when they do not come within the time limit.

  ws_frames.py PORT TOKEN COUNT WANT [TARGETS_JSON]
"""
import json
import sys
import time
import urllib.request

import websocket

port, token, count, want = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
ws = websocket.create_connection(f"ws://127.0.0.1:{port}/ws",
                                 header=[f"Authorization: Bearer {token}"], timeout=10,
                                 suppress_origin=True)
if len(sys.argv) > 5:
    req = urllib.request.Request(f"http://127.0.0.1:{port}/ping/set", data=sys.argv[5].encode(),
                                 headers={"X-Tivoran-Client": "1",
                                          "Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(req, timeout=10) as r:
        assert r.read() == b'{"result": "ok"}'
deadline = time.time() + 20
got = 0
while got < count and time.time() < deadline:
    frame = json.loads(ws.recv())
    if frame["type"] != "ping_result":
        continue
    p = frame["payload"]
    if eval(want):
        print(json.dumps(p), flush=True)
        got += 1
ws.close()
sys.exit(0 if got == count else 1)
