#!/usr/bin/env python3
"""A public resolver of the lab: answers every A question with one record, on UDP and TCP port 53
of one address, in the way its control file says.

  dns_responder.py --bind ADDR [--port 53] --answer IP --control FILE

The first word of FILE (read at each query; "answer" when the file is missing or empty):
  answer      NOERROR with one A record (IP)
  servfail    SERVFAIL, no records
  empty       NOERROR without records
  garbage     40 random bytes
  truncated   the TC bit and an answer record cut off in the middle
  silent      no answer at all (TCP connections are still accepted)
  down        both sockets closed: UDP queries meet a port-unreachable, TCP a refusal
Prints "ready" once both sockets are bound.
"""
import argparse
import os
import random
import select
import socket
import struct
import sys


def mode(path):
    try:
        with open(path) as f:
            words = f.read().split()
        return words[0] if words else "answer"
    except OSError:
        return "answer"


def question_end(q):
    """Offset just past the first question of query q, or None."""
    at = 12
    while at < len(q):
        n = q[at]
        if n == 0:
            return at + 5 if at + 5 <= len(q) else None
        if n & 0xC0:
            return None
        at += n + 1
    return None


def respond(q, how, answer_ip):
    end = question_end(q)
    if len(q) < 12 or end is None:
        return None
    qid = q[:2]
    question = q[12:end]
    if how == "garbage":
        return bytes(random.getrandbits(8) for _ in range(40))
    rcode = 2 if how == "servfail" else 0
    flags = 0x8180 | rcode
    answers = b""
    count = 0
    if how in ("answer", "truncated"):
        answers = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton(answer_ip)
        count = 1
    if how == "truncated":
        flags |= 0x0200
        answers = answers[:5]
    return qid + struct.pack(">HHHHH", flags, 1, count, 0, 0) + question + answers


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", required=True)
    p.add_argument("--port", type=int, default=53)
    p.add_argument("--answer", required=True)
    p.add_argument("--control", required=True)
    a = p.parse_args()

    udp = tcp = None

    def open_sockets():
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind((a.bind, a.port))
        t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        t.bind((a.bind, a.port))
        t.listen(16)
        return u, t

    udp, tcp = open_sockets()
    print("ready", flush=True)
    while True:
        how = mode(a.control)
        if how == "down":
            if udp:
                udp.close()
                tcp.close()
                udp = tcp = None
            select.select([], [], [], 0.05)
            continue
        if not udp:
            udp, tcp = open_sockets()
        ready, _, _ = select.select([udp, tcp], [], [], 0.1)
        if tcp in ready:
            conn, _ = tcp.accept()
            conn.close()
        if udp in ready:
            q, peer = udp.recvfrom(512)
            how = mode(a.control)
            if how == "silent":
                continue
            r = respond(q, how, a.answer)
            if r is not None:
                udp.sendto(r, peer)


if __name__ == "__main__":
    sys.exit(main())
