"""A TCP listener that accepts, reads each connection to its end and prints
"connection from ADDRESS sent N bytes". At most 64 connections at once; one that stays open
longer than 5 seconds is closed and logged as "idle"."""
import selectors
import socket
import sys
import time

MAX_CONNECTIONS = 64
IDLE_SECONDS = 5.0

host, port = sys.argv[1], int(sys.argv[2])
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((host, port))
server.listen(16)
server.setblocking(False)
sel = selectors.DefaultSelector()
sel.register(server, selectors.EVENT_READ)
conns = {}  # socket -> [peer, bytes, deadline]
print("listening", flush=True)


def finish(c, how):
    peer, sent, _ = conns.pop(c)
    sel.unregister(c)
    c.close()
    print(f"connection from {peer} sent {sent} bytes{how}", flush=True)


while True:
    for key, _ in sel.select(timeout=0.5):
        if key.fileobj is server:
            try:
                c, addr = server.accept()
            except BlockingIOError:
                continue
            if len(conns) >= MAX_CONNECTIONS:
                c.close()
                continue
            c.setblocking(False)
            conns[c] = [addr[0], 0, time.monotonic() + IDLE_SECONDS]
            sel.register(c, selectors.EVENT_READ)
        else:
            c = key.fileobj
            try:
                data = c.recv(4096)
            except OSError:
                data = b""
            if data:
                conns[c][1] += len(data)
            else:
                finish(c, "")
    now = time.monotonic()
    for c in [c for c, v in conns.items() if v[2] < now]:
        finish(c, " (idle, closed)")
