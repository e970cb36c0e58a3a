#!/usr/bin/env python3
"""Stands between the shell and the service's token socket, to count and to spoil handshakes.

  token_relay.py LISTEN TARGET MODEFILE LOG

Each connection accepted on LISTEN is logged as one line (the mode it met) to LOG and served by
the mode written in MODEFILE, read before each step:
  forward   the service's answer from TARGET, passed on unchanged; while TARGET is missing
            (the service is down) nothing is at LISTEN either
  garbage   bytes that are not UTF-8
  refuse    LISTEN is a socket nobody accepts on (connections are refused)
  absent    nothing at LISTEN
The relay writes the mode in force to MODEFILE.state once it holds.
"""
import os
import select
import socket
import sys
import time

listen_path, target, mode_file, log_path = sys.argv[1:5]
sock = None
held = None


def read_mode():
    try:
        with open(mode_file) as f:
            return f.read().strip() or "forward"
    except FileNotFoundError:
        return "forward"


def close():
    global sock
    if sock is not None:
        sock.close()
        sock = None
    try:
        os.unlink(listen_path)
    except FileNotFoundError:
        pass


def hold(mode):
    global sock, held
    if mode == held:
        return
    close()
    if mode != "absent":
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.bind(listen_path)
        if mode != "refuse":
            sock.listen(16)
    held = mode
    if mode == "absent" and read_mode() == "forward":
        return  # the service is down: not a mode the test asked for
    with open(mode_file + ".state.tmp", "w") as f:
        f.write(mode)
    os.replace(mode_file + ".state.tmp", mode_file + ".state")


def serve(conn, mode):
    with open(log_path, "a") as f:
        f.write(mode + "\n")
    if mode == "garbage":
        conn.sendall(b"\xff\xfe not a token")
    else:
        data = b""
        try:
            up = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            up.settimeout(2)
            up.connect(target)
            while True:
                b = up.recv(256)
                if not b:
                    break
                data += b
            up.close()
        except OSError:
            pass
        conn.sendall(data)
    conn.close()


while True:
    mode = read_mode()
    if mode == "forward" and not os.path.exists(target):
        mode = "absent"
    hold(mode)
    if sock is None or mode == "refuse":
        time.sleep(0.05)
        continue
    ready, _, _ = select.select([sock], [], [], 0.05)
    if ready:
        conn, _ = sock.accept()
        serve(conn, mode)
