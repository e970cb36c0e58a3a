#!/usr/bin/python3
"""The pages' end of the event channel, for the lab tests (speed tests, discovery).

  ws_frames.py URL TOKEN OUT            append each frame received to OUT (one JSON line each),
                                        except the ping loop's "ping_result" frames
  ws_frames.py URL TOKEN --stall        connect with a tiny receive buffer and never read

With WS_TIMES set, each frame's arrival (monotonic seconds) and type also go to OUT.times.

Prints "connected" once the upgrade is done.
"""
import socket
import sys
import time

import json
import os

import websocket


def main():
    url, token, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    opts = []
    if mode == "--stall":
        opts = [(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)]
    ws = websocket.create_connection(url, header=["Authorization: Bearer " + token],
                                     suppress_origin=True, timeout=None, sockopt=opts)
    print("connected", flush=True)
    if mode == "--stall":
        while True:
            time.sleep(3600)
    times = open(mode + ".times", "a") if os.environ.get("WS_TIMES") else None
    with open(mode, "a") as out:
        while True:
            frame = ws.recv()
            if not frame:
                return 0
            kind = json.loads(frame)["type"]
            if kind == "ping_result":
                continue
            if times:
                times.write("%.6f %s\n" % (time.monotonic(), kind))
                times.flush()
            out.write(frame if frame.endswith("\n") else frame + "\n")
            out.flush()


if __name__ == "__main__":
    sys.exit(main())
