#!/usr/bin/env python3
"""Fake of the account service and of the backend's token refresh, over HTTPS.

  fake_account.py --cert C --key K --log FILE [--bind ADDR]... [--port N] [--access T --refresh T]

GET  /api/sso/v1/user/self      200 with a profile for a known access token, else 401 JSON error
POST /auth/sso/desktop/refresh  body = refresh token (text/plain):
                                known refresh token -> 200 {"accessToken","refreshToken","expiresIn"}
                                "fail-status"       -> 500 with a well-formed token record (a client
                                                       must still refuse it)
                                anything else       -> 401 JSON error

--forward PREFIX=HOST:PORT (repeatable) relays every request whose path starts with PREFIX, byte
for byte, to a plain-HTTP server at HOST:PORT and its answer back, whatever it is (the lab's
speed-test directory shares the backend's address this way); the connection then closes.

Known tokens: the pair given on the command line and every pair the refresh has issued, shared
by every address given with --bind (the account service's and the backend's, say). Every request
is appended to the log file as one JSON line (server address, method, path, authorization,
content type, body), so tests can see what reached the outside. The port in use is printed on
the first line of standard output.
"""
import argparse
import http.server
import json
import socket
import ssl
import sys
import threading

PROFILE = {
    "uuid": "5e0c1d7a-0000-4000-8000-00000000a11c",
    "username": "lab-user",
    "email": "lab-user@lab.test",
    "first_name": "Lab",
    "is_verified": True,
    "pictureETag": "",
    "language": "en",
    "time_zone": "UTC",
    "last_login": "2026-12-17T20:00:00Z",
    "country_short": "XX",
    "country": "Lab",
    "time_created": "2026-01-01T00:00:00Z",
    "fields_missing": [],
}
MAX_BODY = 64 * 1024


class State:
    def __init__(self, access, refresh, log_path):
        self.lock = threading.Lock()
        self.access = {access} if access else set()
        self.refresh = {refresh} if refresh else set()
        self.issued = 0
        self.log_path = log_path

    def record(self, entry):
        with self.lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def refresh_pair(self, token):
        with self.lock:
            if token not in self.refresh:
                return None
            self.issued += 1
            pair = ("acc-%d" % self.issued, "ref-%d" % self.issued)
            self.access.add(pair[0])
            self.refresh.add(pair[1])
            return pair

    def known_access(self, token):
        with self.lock:
            return token in self.access


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, obj):
        body = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(min(n, MAX_BODY)).decode("utf-8", "replace") if n > 0 else ""

    def forward(self, upstream):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n > 0 else b""
        host, port = upstream.rsplit(":", 1)
        with socket.create_connection((host, int(port)), timeout=60) as up:
            head = "%s %s HTTP/1.1\r\n" % (self.command, self.path)
            for k, v in self.headers.items():
                head += "%s: %s\r\n" % (k, v)
            up.sendall(head.encode("latin-1") + b"\r\n" + body)
            up.shutdown(socket.SHUT_WR)
            while True:
                chunk = up.recv(65536)
                if not chunk:
                    break
                self.wfile.write(chunk)
        self.close_connection = True

    def handle_any(self):
        for prefix, upstream in self.server.forwards:
            if self.path.startswith(prefix):
                return self.forward(upstream)
        body = self.read_body()
        auth = self.headers.get("Authorization", "")
        state = self.server.state
        state.record({"server": self.server.server_address[0], "method": self.command, "path": self.path, "authorization": auth,
                      "contentType": self.headers.get("Content-Type", ""), "body": body})
        if self.command == "GET" and self.path == "/api/sso/v1/user/self":
            if auth.startswith("Bearer ") and state.known_access(auth[len("Bearer "):]):
                return self.answer(200, PROFILE)
            return self.answer(401, {"error": "unauthorized"})
        if self.command == "POST" and self.path == "/auth/sso/desktop/refresh":
            if body == "fail-status":
                return self.answer(500, {"accessToken": "bad", "refreshToken": "bad", "expiresIn": 3600})
            pair = state.refresh_pair(body)
            if pair is None:
                return self.answer(401, {"error": "invalid_grant"})
            return self.answer(200, {"accessToken": pair[0], "refreshToken": pair[1], "expiresIn": 3600})
        return self.answer(404, {"error": "not found"})

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", action="append")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--access", default="")
    p.add_argument("--refresh", default="")
    p.add_argument("--forward", action="append", default=[])
    a = p.parse_args()
    forwards = [tuple(f.split("=", 1)) for f in a.forward]
    state = State(a.access, a.refresh, a.log)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    servers = []
    for addr in a.bind or ["127.0.0.1"]:
        srv = http.server.ThreadingHTTPServer((addr, a.port), Handler)
        srv.daemon_threads = True
        srv.state = state
        srv.forwards = forwards
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
        servers.append(srv)
    print(servers[0].server_address[1], flush=True)
    for srv in servers[1:]:
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    sys.exit(main())
