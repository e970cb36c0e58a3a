#!/usr/bin/env python3
"""Fake of the cloud access service and of the cloud configuration document, over HTTPS.

  fake_cloud.py --cert C --key K --log FILE --salt SALT [--bind ADDR]... [--port N]
                [--access TOKEN]... [--iot-host HOST] [--skew SECONDS] [--lifetime SECONDS]

The service's side (what the daemon calls):
  POST /wayspan                    a relayed request (envelope {"token", "payload"}): 200
                                   {"wayspanRequestId"}; the token names the console (the request
                                   token of one of its invitations or of its secret)
  GET  /wayspan/<id>               202 while the console has not answered, then 200 and its answer
  GET  /wayspan/metadata?token=T   the console's metadata and connection state
  POST /create-credentials         Bearer <access token> -> temporary credentials of the account
  GET  /devices?type=vcore&...     the account's consoles; SigV4 in header form, checked with
                                   botocore (signature, credentials, expiry, clock skew)
  GET  /cloudAccessConfig.json     {"varnoCloudAccess": {"iot": {"host": --iot-host}}}

The consoles' side:
  POST /_console/register          a console: {"deviceId", "secret", "invitations", "metadata",
                                   "reported", "accounts" (access tokens), "owner",
                                   "registrationTimestamp", "live", "pollsBeforeAnswer", "ice",
                                   "connect"} -> {"credentials"} (the console's own, for the broker).
                                   A console that is not live is answered for by this fake.
  GET  /_console/next?device=D&wait=S   the next relayed request for a live console (204: none)
  POST /_console/answer/<id>       the live console's answer, kept verbatim for the poll

The lab's controls:
  POST /_lab/behave     {"method", "path" (regular expression), "action": status|delay|drop|
                        malformed|huge|body, "status", "body", "delayMs", "size", "count" (0 =
                        always), "skip"}: how the next matching requests of the service's side
                        are answered
  POST /_lab/config     {"iotHost"}: the broker the configuration document names
  POST /_lab/reset      forget behaviours and recorded requests
  GET  /_lab/requests   what the service's side received, one record a request (also appended
                        to --log as JSON lines)
  POST /_lab/verify-presigned  {"host", "target"}: the broker asks whether a presigned address
                        is signed by credentials this fake issued and is neither expired nor
                        skewed -> {"ok", "identityId"|"reason"}

The port in use is printed as "LISTEN <port>" on the first line of standard output.
"""
import argparse
import base64
import datetime
import hashlib
import hmac
import http.server
import json
import re
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
import uuid

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

MAX_BODY = 256 * 1024
REGION = "lab-east-1"


def request_token(secret, salt):
    derived = hashlib.scrypt(secret.encode(), salt=salt.encode(), n=16384, r=8, p=1,
                             maxmem=64 * 1024 * 1024, dklen=64)
    return base64.urlsafe_b64encode(hashlib.sha512(derived).digest()).decode().rstrip("=")


def now_ms():
    return int(time.time() * 1000)


def amz_time(text):
    return datetime.datetime.strptime(text, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)


class Console:
    def __init__(self, spec):
        self.device = spec["deviceId"]
        self.secret = spec["secret"]
        self.invitations = list(spec.get("invitations", []))
        self.metadata = spec.get("metadata", {})
        self.reported = spec.get("reported", {})
        self.accounts = set(spec.get("accounts", []))
        self.owner = bool(spec.get("owner", False))
        self.registered = int(spec.get("registrationTimestamp", now_ms()))
        self.live = bool(spec.get("live", False))
        self.polls = int(spec.get("pollsBeforeAnswer", 0))
        self.ice = spec.get("ice", [])
        self.connect = spec.get("connect")
        self.queue = []  # relayed requests for a live console
        self.cond = threading.Condition()
        self.last_seen = time.time()


class State:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.args = args
        self.log_path = args.log
        self.identities = {t: "%s:lab-identity-%d" % (REGION, i + 1) for i, t in enumerate(args.access or [])}
        self.credentials = {}  # access key id -> record
        self.consoles = {}  # device id -> Console
        self.tokens = {}  # request token -> device id
        self.requests = {}  # request id -> {"device", "answer", "polls"}
        self.behaviours = []
        self.records = []

    def record(self, entry):
        with self.lock:
            self.records.append(entry)
            with open(self.log_path, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def issue(self, identity):
        key = "ASIA" + secrets.token_hex(8).upper()
        cred = {"identityId": identity, "accessKeyId": key, "secretKey": secrets.token_urlsafe(30),
                "sessionToken": secrets.token_urlsafe(48), "expiration": now_ms() + self.args.lifetime * 1000,
                "region": REGION}
        with self.lock:
            self.credentials[key] = cred
        return cred

    def behaviour(self, method, path):
        with self.lock:
            for b in self.behaviours:
                if b.get("method", "*") not in ("*", method) or not re.search(b.get("path", ""), path):
                    continue
                if b.get("skip", 0) > 0:
                    b["skip"] -= 1
                    continue
                if b.get("count", 1) == 0:
                    return b
                if b.get("left", b.get("count", 1)) <= 0:
                    continue
                b["left"] = b.get("left", b.get("count", 1)) - 1
                return b
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", content_type="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        if n > MAX_BODY:
            self.close_connection = True
            return None
        return self.rfile.read(n).decode("utf-8", "replace") if n > 0 else ""

    def handle_any(self):
        st = self.server.state
        url = urllib.parse.urlsplit(self.path)
        body = self.read_body()
        if body is None:
            return self.send(413, {"message": "body too large"})
        if url.path.startswith("/_lab/"):
            return self.lab(st, url, body)
        if url.path.startswith("/_console/"):
            return self.console_side(st, url, body)
        st.record({"server": self.server.server_address[0], "method": self.command, "path": url.path,
                   "target": self.path, "headers": {k.lower(): v for k, v in self.headers.items()},
                   "body": body})
        b = st.behaviour(self.command, url.path)
        if b:
            action = b.get("action")
            if action == "delay":
                time.sleep(b.get("delayMs", 1000) / 1000)
            elif action == "drop":
                self.close_connection = True
                self.connection.shutdown(2)
                return
            elif action == "status":
                return self.send(b.get("status", 500), b.get("body", {"message": "lab error"}))
            elif action == "malformed":
                return self.send(200, "{not json")
            elif action == "huge":
                size = b.get("size", 2 << 20)
                return self.send(200, '{"wayspanRequestId":"' + "x" * size + '"}')
            elif action == "body":
                return self.send(b.get("status", 200), b.get("body", ""))
        self.service_side(st, url, body)

    do_GET = do_POST = do_PUT = do_DELETE = handle_any

    # ---- the service's side

    def service_side(self, st, url, body):
        if self.command == "POST" and url.path == "/wayspan":
            return self.relay(st, body)
        if self.command == "GET" and url.path == "/wayspan/metadata":
            return self.metadata(st, urllib.parse.parse_qs(url.query).get("token", [""])[0])
        if self.command == "GET" and url.path.startswith("/wayspan/"):
            return self.poll(st, urllib.parse.unquote(url.path[len("/wayspan/"):]))
        if self.command == "POST" and url.path == "/create-credentials":
            auth = self.headers.get("Authorization", "")
            identity = st.identities.get(auth[len("Bearer "):]) if auth.startswith("Bearer ") else None
            if not identity:
                return self.send(401, {"message": "Unauthorized"})
            return self.send(200, st.issue(identity))
        if self.command == "GET" and url.path == "/devices":
            return self.devices(st)
        if self.command == "GET" and url.path == "/cloudAccessConfig.json":
            return self.send(200, {"varnoCloudAccess": {"iot": {"host": st.args.iot_host}}})
        return self.send(404, {"message": "not found"})

    def relay(self, st, body):
        try:
            env = json.loads(body)
            token, payload = env["token"], env["payload"]
            kind = payload["request_type"]
        except (ValueError, KeyError, TypeError):
            return self.send(400, {"message": "bad envelope"})
        with st.lock:
            device = st.tokens.get(token)
            console = st.consoles.get(device)
        if console is None:
            return self.send(404, {"message": "no console for this token"})
        if "secret" in payload and request_token(payload["secret"], st.args.salt) != token:
            return self.send(403, {"message": "the token does not belong to the secret"})
        rid = str(uuid.uuid4())
        with st.lock:
            st.requests[rid] = {"device": device, "answer": None, "polls": 0}
        if kind == "REMOVE":
            with st.lock:
                for k in [k for k, d in st.tokens.items() if d == device]:
                    if k == token:
                        del st.tokens[k]
        if console.live:
            with console.cond:
                console.queue.append({"requestId": rid, "token": token, "payload": payload})
                console.cond.notify_all()
        else:
            answer = self.auto_answer(st, console, kind)
            with st.lock:
                st.requests[rid]["answer"] = answer
        return self.send(200, {"wayspanRequestId": rid})

    @staticmethod
    def auto_answer(st, console, kind):
        if kind == "REQUEST_ACCESS":
            with st.lock:
                st.tokens[request_token(console.secret, st.args.salt)] = console.device
            return json.dumps({"token": request_token(console.secret, st.args.salt), "secret": console.secret,
                               "response_type": "ACCESS_GRANTED"})
        if kind == "GET_ICE_CONFIGURATION":
            return json.dumps({"ice_configuration": console.ice, "response_type": "ICE_CONFIGURATION"})
        if kind == "CONNECT":
            return json.dumps(console.connect or {"response_type": "CONNECT_RESPONSE"})
        return json.dumps({"response_type": kind + "_DONE"})

    def poll(self, st, rid):
        with st.lock:
            req = st.requests.get(rid)
            if req is None:
                return self.send(404, {"message": "unknown request"})
            console = st.consoles.get(req["device"])
            req["polls"] += 1
            ready = req["answer"] is not None and req["polls"] > (console.polls if console else 0)
            answer = req["answer"]
        if not ready:
            return self.send(202, "")
        return self.send(200, answer)

    def metadata(self, st, token):
        with st.lock:
            console = st.consoles.get(st.tokens.get(token))
        if console is None:
            return self.send(404, {"message": "no console for this token"})
        connected = not console.live or time.time() - console.last_seen < 30
        return self.send(200, {"metadata": console.metadata,
                               "connectionStateData": {"state": "CONNECTED" if connected else "DISCONNECTED",
                                                       "lastStateChangeTimestamp": console.registered}})

    def devices(self, st):
        ok, why, cred = self.check_header_signature(st)
        if not ok:
            return self.send(403, {"message": why})
        identity = cred["identityId"]
        with st.lock:
            accounts = {t for t, i in st.identities.items() if i == identity}
            listed = [c for c in st.consoles.values() if c.accounts & accounts]
        return self.send(200, [{"shadow": {"state": {"reported": c.reported}, "deviceId": c.device},
                                "registrationTimestamp": c.registered, "owner": c.owner} for c in listed])

    def check_header_signature(self, st):
        auth = self.headers.get("Authorization", "")
        m = re.fullmatch(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
                         r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})", auth)
        if not m:
            return False, "Missing or malformed Authorization", None
        key, date, region, service, signed, signature = m.groups()
        cred = st.credentials.get(key)
        if cred is None:
            return False, "The security token included in the request is invalid", None
        why = self.check_time(st, cred, self.headers.get("X-Amz-Date", ""))
        if why:
            return False, why, None
        if self.headers.get("X-Amz-Security-Token") != cred["sessionToken"]:
            return False, "The security token included in the request is invalid", None
        headers = {}
        for name in signed.split(";"):
            if self.headers.get(name) is None:
                return False, "Signed header %s is missing" % name, None
            headers[name] = self.headers.get(name)
        request = AWSRequest(method=self.command, url="https://%s%s" % (headers.get("host", ""), self.path),
                             headers=headers, data=b"")
        want = self.botocore_signature(request, cred, region, service, self.headers.get("X-Amz-Date"))
        if not hmac.compare_digest(want, signature):
            return False, "The request signature we calculated does not match the signature you provided", None
        return True, "", cred

    @staticmethod
    def botocore_signature(request, cred, region, service, amz_date):
        signer = SigV4Auth(Credentials(cred["accessKeyId"], cred["secretKey"], cred["sessionToken"]), service, region)
        request.context["timestamp"] = amz_date
        canonical = signer.canonical_request(request)
        return signer.signature(signer.string_to_sign(request, canonical), request)

    @staticmethod
    def check_time(st, cred, amz_date):
        try:
            signed_at = amz_time(amz_date)
        except ValueError:
            return "X-Amz-Date is missing or malformed"
        skew = abs((datetime.datetime.now(datetime.timezone.utc) - signed_at).total_seconds())
        if skew > st.args.skew:
            return "Signature expired: the request time is %d s away from the server's" % skew
        if cred["expiration"] < now_ms():
            return "The security token included in the request is expired"
        return ""

    # ---- the consoles' side

    def console_side(self, st, url, body):
        if self.command == "POST" and url.path == "/_console/register":
            try:
                console = Console(json.loads(body))
            except (ValueError, KeyError, TypeError):
                return self.send(400, {"message": "bad console"})
            with st.lock:
                st.consoles[console.device] = console
                for s in console.invitations + [console.secret]:
                    st.tokens[request_token(s, st.args.salt)] = console.device
            return self.send(200, {"credentials": st.issue("device-" + console.device)})
        if self.command == "GET" and url.path == "/_console/next":
            q = urllib.parse.parse_qs(url.query)
            with st.lock:
                console = st.consoles.get(q.get("device", [""])[0])
            if console is None:
                return self.send(404, {"message": "unknown console"})
            wait = min(float(q.get("wait", ["5"])[0]), 30)
            with console.cond:
                console.last_seen = time.time()
                console.cond.wait_for(lambda: console.queue, timeout=wait)
                item = console.queue.pop(0) if console.queue else None
            return self.send(200, item) if item else self.send(204)
        if self.command == "POST" and url.path.startswith("/_console/answer/"):
            rid = url.path[len("/_console/answer/"):]
            with st.lock:
                req = st.requests.get(rid)
                if req is None:
                    return self.send(404, {"message": "unknown request"})
                req["answer"] = body
                try:
                    answer = json.loads(body)
                except ValueError:
                    answer = {}
                if isinstance(answer, dict) and answer.get("response_type") == "ACCESS_GRANTED" and answer.get("token"):
                    st.tokens[answer["token"]] = req["device"]
            return self.send(200, {})
        return self.send(404, {"message": "not found"})

    # ---- the lab's controls

    def lab(self, st, url, body):
        if self.command == "POST" and url.path == "/_lab/behave":
            with st.lock:
                st.behaviours.append(json.loads(body))
            return self.send(200, {})
        if self.command == "POST" and url.path == "/_lab/config":
            st.args.iot_host = json.loads(body).get("iotHost", st.args.iot_host)
            return self.send(200, {})
        if self.command == "POST" and url.path == "/_lab/reset":
            with st.lock:
                st.behaviours.clear()
                st.records.clear()
            return self.send(200, {})
        if self.command == "GET" and url.path == "/_lab/requests":
            with st.lock:
                return self.send(200, list(st.records))
        if self.command == "POST" and url.path == "/_lab/verify-presigned":
            q = json.loads(body)
            return self.send(200, self.verify_presigned(st, q.get("host", ""), q.get("target", "")))
        return self.send(404, {"message": "not found"})

    def verify_presigned(self, st, host, target):
        url = urllib.parse.urlsplit(target)
        if url.path != "/mqtt":
            return {"ok": False, "reason": "not the MQTT path"}
        # The default port is no part of the signed host (clients write it in Host anyway).
        if host.endswith(":443"):
            host = host[:-len(":443")]
        pairs = [p.split("=", 1) for p in url.query.split("&") if p]
        params = {k: urllib.parse.unquote_plus(v) for k, v in pairs}
        try:
            key, date, region, service, term = params["X-Amz-Credential"].split("/")
            signature, token = params["X-Amz-Signature"], params["X-Amz-Security-Token"]
        except (KeyError, ValueError):
            return {"ok": False, "reason": "missing signing parameters"}
        if params.get("X-Amz-Algorithm") != "AWS4-HMAC-SHA256" or params.get("X-Amz-SignedHeaders") != "host" \
                or service != "iotdevicegateway" or term != "aws4_request":
            return {"ok": False, "reason": "unexpected signing parameters"}
        cred = st.credentials.get(key)
        if cred is None:
            return {"ok": False, "reason": "unknown access key"}
        why = self.check_time(st, cred, params.get("X-Amz-Date", ""))
        if why:
            return {"ok": False, "reason": why}
        if not hmac.compare_digest(token, cred["sessionToken"]):
            return {"ok": False, "reason": "wrong session token"}
        # The signed query: the four parameters as they stand in the address, without the
        # signature and the session token (added after signing).
        signed_query = "&".join("%s=%s" % (k, v) for k, v in pairs
                                if k not in ("X-Amz-Signature", "X-Amz-Security-Token"))
        request = AWSRequest(method="GET", url="https://%s/mqtt?%s" % (host, signed_query), headers={"host": host})
        want = self.botocore_signature(request, cred, region, service, params["X-Amz-Date"])
        if not hmac.compare_digest(want, signature):
            return {"ok": False, "reason": "signature mismatch"}
        return {"ok": True, "identityId": cred["identityId"]}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", action="append")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--salt", required=True)
    p.add_argument("--access", action="append")
    p.add_argument("--iot-host", default="broker.lab.test")
    p.add_argument("--skew", type=int, default=300)
    p.add_argument("--lifetime", type=int, default=3600)
    a = p.parse_args()
    state = State(a)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    servers = []
    port = a.port
    for addr in a.bind or ["127.0.0.1"]:
        srv = http.server.ThreadingHTTPServer((addr, port), Handler)
        port = srv.server_address[1]
        srv.daemon_threads = True
        srv.state = state
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
        servers.append(srv)
    print("LISTEN", port, flush=True)
    for srv in servers[1:]:
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    sys.exit(main())
