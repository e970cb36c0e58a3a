#!/usr/bin/env python3
"""Stands between the pages and the service's API in pc, to spoil the routes the layout polls.

  service_relay.py LISTEN_PORT SERVICE_PORT MODEFILE

Every request on 127.0.0.1:LISTEN_PORT is passed to the service on 127.0.0.1:SERVICE_PORT (the
WebSocket upgrade included, spliced byte for byte) unless the mode in MODEFILE, read at each
request, says otherwise for a polled route:
  forward   the service's answer; while the service is down the connection is closed unanswered
  error     500 {"error": "relay: failing on purpose"}
  garbage   200 with a body that is not JSON
  shapes    200 with JSON of the wrong shape (a number, an object where a list belongs)
  slow      the service's answer 8 seconds late
The routes of the VPN and the discovery that the service does not have yet (it answers them 501)
are answered here as the finished service will answer them: the empty connection status, and
{"result": "ok"}.
"""
import http.client
import json
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

listen_port, service_port, mode_file = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
POLLED = {"/networking/interfaces", "/networking/hostname", "/wayspan/connection/status", "/wifi/scan",
          "/discovery/start", "/secrets/update"}
STAND_IN = {
    "/wayspan/connection/status": {"invitationSecret": "", "state": "", "statistics": {"invitationSecret": "", "rx": 0, "tx": 0}, "stateChangedAt": 0},
    "/discovery/start": {"result": "ok"},
    "/discovery/stop": {"result": "ok"},
}


def mode():
    try:
        with open(mode_file) as f:
            return f.read().strip() or "forward"
    except FileNotFoundError:
        return "forward"


class Relay(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def splice(self):
        upstream = socket.create_connection(("127.0.0.1", service_port), timeout=5)
        upstream.settimeout(None)
        head = f"{self.requestline}\r\n" + "".join(f"{k}: {v}\r\n" for k, v in self.headers.items()) + "\r\n"
        upstream.sendall(head.encode("latin-1"))

        def pump(src, dst):
            try:
                while True:
                    data = src.recv(65536)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        t = threading.Thread(target=pump, args=(upstream, self.connection), daemon=True)
        t.start()
        pump(self.connection, upstream)
        t.join()
        upstream.close()
        self.close_connection = True

    def handle_any(self):
        if self.headers.get("Upgrade", "").lower() == "websocket":
            try:
                self.splice()
            except OSError:
                self.close_connection = True
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path.split("?")[0]
        m = mode()
        if path in POLLED and m == "error":
            return self.answer(500, b'{"error":"relay: failing on purpose"}')
        if path in POLLED and m == "garbage":
            return self.answer(200, b'{"truncated": [1, 2')
        if path in POLLED and m == "shapes":
            return self.answer(200, b'{"wifis": 7}' if path != "/networking/hostname" else b'[]')
        if path in POLLED and m == "slow":
            time.sleep(8)
        try:
            conn = http.client.HTTPConnection("127.0.0.1", service_port, timeout=30)
            headers = {k: v for k, v in self.headers.items() if k.lower() not in ("connection", "keep-alive")}
            conn.request(self.command, self.path, body=body or None, headers=headers)
            resp = conn.getresponse()
            data = resp.read()
            status = resp.status
            ctype = resp.getheader("Content-Type") or "text/plain"
            conn.close()
        except OSError:
            # The service is down: the page meets a closed connection, as it would meet the service's.
            self.close_connection = True
            return
        if status == 501 and path in STAND_IN:
            return self.answer(200, json.dumps(STAND_IN[path]).encode())
        self.answer(status, data, ctype)

    do_GET = do_POST = do_PUT = do_DELETE = do_OPTIONS = handle_any


server = ThreadingHTTPServer(("127.0.0.1", listen_port), Relay)
server.daemon_threads = True
print("LISTEN", flush=True)
server.serve_forever()
