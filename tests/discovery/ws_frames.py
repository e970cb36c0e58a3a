#!/usr/bin/python3
"""Records the service's WebSocket frames: ws_frames.py URL TOKEN FILE

Connects to /ws without an Origin header, then appends every frame to FILE as one line, the
frame's JSON text as received, until it is stopped or the connection ends. Prints "connected"
once the connection is up.
"""
import sys

import websocket


def main():
    url, token, path = sys.argv[1:4]
    ws = websocket.create_connection(url, header=["Authorization: Bearer " + token],
                                     suppress_origin=True, timeout=None)
    print("connected", flush=True)
    with open(path, "a") as out:
        while True:
            try:
                frame = ws.recv()
            except websocket.WebSocketConnectionClosedException:
                return 0
            out.write(frame.rstrip("\n") + "\n")
            out.flush()


if __name__ == "__main__":
    sys.exit(main())
