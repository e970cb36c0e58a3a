#!/usr/bin/env python3
"""The lab's LAN devices: one network namespace per device of the device table on the lan
bridge, and one responder for the maker's devices.

  devices.py plan  --table T --prefix P --out DIR   writes the ip(8) batch files that make the
                                                    namespaces (P + "d" + last byte of the address)
                                                    and their links, and marks them as the lab's
  devices.py serve --table T --prefix P --out DIR   drops echo requests where the table says so,
                                                    answers the UDP discovery protocol on 10001
                                                    and the HTTPS device query on 443 of the
                                                    maker's devices; prints "ready"

A device (lab/devices/README.md has the format) answers ICMP echo unless "icmp" is false; a
maker's device ("maker") answers the UDP requests of the versions it lists and, with "https",
the device query: normal, slow (after 3 s), invalid (not JSON) or huge (1 MB).
"""
import argparse
import ctypes
import json
import os
import selectors
import socket
import ssl
import subprocess
import sys
import threading
import time

CLONE_NEWNET = 0x40000000
MARKS = "/run/tivoran-lab"
LIBC = ctypes.CDLL(None, use_errno=True)


def octet(device):
    return device["ip"].rsplit(".", 1)[1]


def ns_name(prefix, device):
    return prefix + "d" + octet(device)


def plan(a, table):
    os.makedirs(a.out, exist_ok=True)
    os.makedirs(MARKS, exist_ok=True)
    devices = table["devices"]
    prefix_len = table["network"].split("/")[1]
    gateway = table["gateway"]["ip"]
    with open(os.path.join(a.out, "netns.batch"), "w") as f:
        for d in devices:
            f.write("netns add %s\n" % ns_name(a.prefix, d))
    with open(os.path.join(a.out, "lan.batch"), "w") as f:
        for d in devices:
            port = "tvlan-d" + octet(d)
            f.write("link add %s type veth peer name eth0 address %s netns %s\n"
                    % (port, d["mac"], ns_name(a.prefix, d)))
            f.write("link set %s master tvbr0 up\n" % port)
    for d in devices:
        with open(os.path.join(a.out, "ns-%s.batch" % ns_name(a.prefix, d)), "w") as f:
            f.write("link set lo up\nlink set eth0 up\n")
            f.write("addr add %s/%s dev eth0\n" % (d["ip"], prefix_len))
            f.write("route add default via %s\n" % gateway)


class InNamespace:
    """Runs the block with this thread in another network namespace: sockets made there stay
    there after the thread returns."""

    def __init__(self, name):
        self.name = name

    def _enter(self, path):
        fd = os.open(path, os.O_RDONLY)
        try:
            if LIBC.setns(fd, CLONE_NEWNET) != 0:
                e = ctypes.get_errno()
                raise OSError(e, "setns %s: %s" % (path, os.strerror(e)))
        finally:
            os.close(fd)

    def __enter__(self):
        self.home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        self._enter("/run/netns/" + self.name)

    def __exit__(self, *exc):
        try:
            if LIBC.setns(self.home, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
        finally:
            os.close(self.home)


def tlv(kind, value):
    return bytes([kind]) + len(value).to_bytes(2, "big") + value


def discovery_answer(device, version):
    m = device["maker"]
    mac = bytes.fromhex(device["mac"].replace(":", ""))
    ip = socket.inet_aton(device["ip"])
    body = (tlv(0x02, mac + ip) + tlv(0x01, mac) + tlv(0x03, m["firmware"].encode())
            + tlv(0x0A, int(m["uptime"]).to_bytes(4, "big")) + tlv(0x0B, m["hostname"].encode())
            + tlv(0x0C, m["model"].encode()) + tlv(0x14, ("Lab " + m["model"]).encode())
            + tlv(0x10, b"\xe9\x01"))
    return bytes([version, 0]) + len(body).to_bytes(2, "big") + body


def device_document(device):
    m = device["maker"]
    doc = {"identification": m.get("identification", {}), "firmware": m["firmware"],
           "uptime": m["uptime"], "hostname": m["hostname"]}
    return json.dumps(doc).encode()


def https_answer(device):
    mode = device["maker"]["https"]
    if mode == "slow":
        time.sleep(3)
    if mode == "invalid":
        return device_document(device)[:-9] + b"\x00,{"
    if mode == "huge":
        return b'{"padding":"' + b"x" * (1 << 20) + b'",' + device_document(device)[1:]
    return device_document(device)


def serve_https(listener, ctx, device):
    def handle(conn):
        conn.settimeout(10)
        try:
            tls = ctx.wrap_socket(conn, server_side=True)
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 8192:
                chunk = tls.recv(1024)
                if not chunk:
                    return
                head += chunk
            line = head.split(b"\r\n", 1)[0].split(b" ")
            if len(line) >= 2 and line[0] == b"GET" and line[1] == b"/api/v1.0/public/device":
                status, body = b"200 OK", https_answer(device)
            else:
                status, body = b"404 Not Found", b'{"error":"not found"}'
            tls.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Type: application/json\r\n"
                        b"Content-Length: " + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n"
                        + body)
            tls.close()
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def certificate(out, device):
    key = os.path.join(out, "d%s.key" % octet(device))
    cert = os.path.join(out, "d%s.pem" % octet(device))
    if not os.path.exists(cert):
        # Self-signed, as the devices' own are.
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                        "/CN=" + device["maker"]["hostname"], "-keyout", key, "-out", cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def serve(a, table):
    udp = {}
    for d in table["devices"]:
        m = d.get("maker")
        with InNamespace(ns_name(a.prefix, d)):
            if not d.get("icmp", True):
                with open("/proc/sys/net/ipv4/icmp_echo_ignore_all", "w") as f:
                    f.write("1")
            if not m:
                continue
            if m.get("versions"):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind(("0.0.0.0", 10001))
                udp[s] = d
            if m.get("https"):
                l = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                l.bind(("0.0.0.0", 443))
                l.listen(64)
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(*certificate(a.out, d))
                threading.Thread(target=serve_https, args=(l, ctx, d), daemon=True).start()
    print("ready", flush=True)
    sel = selectors.DefaultSelector()
    for s in udp:
        sel.register(s, selectors.EVENT_READ)
    while True:
        for key, _ in sel.select():
            s = key.fileobj
            data, peer = s.recvfrom(2048)
            d = udp[s]
            if data and data[0] in d["maker"]["versions"]:
                s.sendto(discovery_answer(d, data[0]), peer)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("command", choices=["plan", "serve"])
    p.add_argument("--table", required=True)
    p.add_argument("--prefix", required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    with open(a.table) as f:
        table = json.load(f)
    (plan if a.command == "plan" else serve)(a, table)


if __name__ == "__main__":
    sys.exit(main())
