#!/usr/bin/env python3
"""Fake of the gateway console's HTTPS answers on port 8900.

  fake_console.py --cert C --key K --data console.json [--bind ADDR]... [--port N]
                  [--mode MODE] [--control FILE] [--log FILE]

GET /proxy/         the console's view of the asking client: data["clients"][client address],
                    else data["default"]
GET /proxy/devices  data["devices"], the console's device list
GET other paths     data["paths"][path] when present (other fakes of HTTPS devices reuse this one)
anything else       404

MODE (from --mode, or the first word of the control file when it exists, read at each request,
so a test switches it without a restart):
  normal            the answers above
  slow[:SECONDS]    waits SECONDS (default 5), then answers
  error             500 with a plain-text body
  status:CODE       that status with an empty JSON object
  huge              a valid JSON answer of 30 MB
  invalid           a body that is not JSON
  silent            reads the request and never answers

Every request is appended to the log file as one JSON line (server address, client, path, mode).
The port in use is printed on the first line of standard output.
"""
import argparse
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time

HUGE_BYTES = 30 * 1024 * 1024


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, ctx, state):
        family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.address_family = family
        super().__init__(address, handler)
        self.ctx = ctx
        self.state = state

    # The TLS handshake runs in the connection's own thread, so a client that stalls it never
    # holds up the others.
    def finish_request(self, request, client_address):
        request.settimeout(30)
        try:
            tls = self.ctx.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(tls, client_address)


class State:
    def __init__(self, data, mode, control, log_path):
        self.data = data
        self.mode = mode
        self.control = control
        self.log_path = log_path
        self.lock = threading.Lock()

    def current_mode(self):
        if self.control and os.path.exists(self.control):
            with open(self.control) as f:
                words = f.read().split()
            if words:
                return words[0]
        return self.mode

    def record(self, entry):
        if not self.log_path:
            return
        with self.lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def route(self, state, client):
        """The answer of the request's path (JSON data, or bytes sent as they are), or None."""
        if self.path == "/proxy/":
            return state.data.get("clients", {}).get(client, state.data.get("default", {}))
        if self.path == "/proxy/devices":
            return state.data.get("devices", [])
        return state.data.get("paths", {}).get(self.path)

    def do_GET(self):
        state = self.server.state
        mode = state.current_mode()
        client = self.client_address[0]
        state.record({"server": self.server.server_address[0], "client": client,
                      "path": self.path, "mode": mode})
        if mode == "silent":
            while True:
                time.sleep(3600)
        if mode.startswith("slow"):
            time.sleep(float(mode.split(":", 1)[1]) if ":" in mode else 5)
        if mode == "error":
            return self.send(500, b"internal error", "text/plain")
        if mode.startswith("status:"):
            return self.send(int(mode.split(":", 1)[1]), b"{}")
        answer = self.route(state, client)
        if answer is None:
            return self.send(404, b'{"error":"not found"}')
        if isinstance(answer, bytes):  # a file of another fake (an icon): only the size modes
            return self.send(200, answer, "image/png")
        if mode == "invalid":
            return self.send(200, json.dumps(answer).encode()[:-7] + b"\x00,,{")
        body = json.dumps(answer).encode()
        if mode == "huge":
            # Still valid JSON: only its size is wrong.
            pad = HUGE_BYTES - len(body)
            if isinstance(answer, list):
                body = b"[" + b" " * pad + body[1:]
            else:
                body = b'{"padding":"' + b"x" * pad + b'",' + body[1:]
        self.send(200, body)


def main(handler=None):
    """Serves with `handler` (a Handler subclass of another fake), by default this one's."""
    handler = handler or Handler
    p = argparse.ArgumentParser()
    p.add_argument("--bind", action="append")
    p.add_argument("--port", type=int, default=8900)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--data", required=True)
    p.add_argument("--mode", default="normal")
    p.add_argument("--control", default="")
    p.add_argument("--log", default="")
    a = p.parse_args()
    with open(a.data) as f:
        data = json.load(f)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    state = State(data, a.mode, a.control, a.log)
    servers = [Server((addr, a.port), handler, ctx, state) for addr in a.bind or ["127.0.0.1"]]
    print(servers[0].server_address[1], flush=True)
    for srv in servers[1:]:
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    sys.exit(main())
