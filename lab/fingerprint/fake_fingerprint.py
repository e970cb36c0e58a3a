#!/usr/bin/env python3
"""Fake of the maker's static-content host: the device-fingerprint database and its icons.

  fake_fingerprint.py --cert C --key K --data public.json [--bind ADDR]... [--port N]
                      [--mode MODE] [--control FILE] [--log FILE]

GET /fingerprint/zemra/public.json         the database (the data file)
GET /fingerprint/zemra/icons/ID_WxH.png    a W x H PNG for an icon id and size the database lists
GET /fingerprint/0/N_WxH.png               a W x H PNG of console fingerprint N (51 or 257 pixels)
anything else                              404

The data file is read again when it changes (a new published version).

The server, the modes (normal, slow[:S], error, status:N, huge, invalid, silent) and the control
file are those of the gateway console's fake (lab/gateway/fake_console.py).
"""
import json
import os
import re
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gateway"))
import fake_console  # noqa: E402

ZEMRA_ICON = re.compile(r"^/fingerprint/zemra/icons/([A-Za-z0-9._-]+)_(\d+)x(\d+)\.png$")
CONSOLE_ICON = re.compile(r"^/fingerprint/0/(\d+)_(51x51|257x257)\.png$")


def png(width, height, seed):
    """A solid-colour RGB PNG whose colour follows `seed`."""
    colour = bytes(zlib.crc32(seed.encode()).to_bytes(4, "big")[:3])
    row = b"\x00" + colour * width
    raw = zlib.compress(row * height)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


# The data file is read again whenever it changes, so a test can publish a new version.
DATA = {"path": None, "mtime": None}


def current_data(state):
    path = DATA["path"]
    if not path:
        return state.data
    with state.lock:
        try:
            mtime = os.stat(path).st_mtime_ns
            if mtime != DATA["mtime"]:
                with open(path) as f:
                    state.data = json.load(f)
                DATA["mtime"] = mtime
        except (OSError, ValueError):
            pass  # the last good data stays
    return state.data


class Handler(fake_console.Handler):
    def route(self, state, client):
        current_data(state)
        if self.path == "/fingerprint/zemra/public.json":
            return state.data
        m = ZEMRA_ICON.match(self.path)
        if m:
            icon, w, h = m.group(1), int(m.group(2)), int(m.group(3))
            for d in state.data.get("devices", []):
                if d.get("icon", {}).get("id") == icon and [w, h] in d["icon"].get("resolutions", []):
                    return png(w, h, icon)
            return None
        m = CONSOLE_ICON.match(self.path)
        if m:
            size = int(m.group(2).split("x")[0])
            return png(size, size, m.group(1))
        return None


if __name__ == "__main__":
    if "--data" in sys.argv:
        DATA["path"] = sys.argv[sys.argv.index("--data") + 1]
        DATA["mtime"] = os.stat(DATA["path"]).st_mtime_ns
    sys.exit(fake_console.main(Handler))
