#!/usr/bin/python3
"""WebSocket client for the outside checks: connects to /ws, optionally with an Origin header.

  ws_client.py URL TOKEN FIFO            connect without Origin, inject a frame through FIFO,
                                         print the frame received (repr) and exit 0
  ws_client.py URL TOKEN --origin ORIGIN connect with that Origin; print the refusal status
"""
import sys
import threading
import time

import websocket


def main():
    url, token = sys.argv[1], sys.argv[2]
    headers = ["Authorization: Bearer " + token]
    if sys.argv[3] == "--origin":
        try:
            websocket.create_connection(url, header=headers, origin=sys.argv[4], timeout=5)
        except websocket.WebSocketBadStatusException as e:
            print("refused", e.status_code)
            return 0
        print("accepted")
        return 1
    ws = websocket.create_connection(url, header=headers, suppress_origin=True, timeout=5)
    time.sleep(0.5)  # the server makes the connection current just after its 101
    fifo = sys.argv[3]
    threading.Thread(target=lambda: open(fifo, "w").write('speed_stage "inet_down"\n')).start()
    print(repr(ws.recv()))
    ws.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
