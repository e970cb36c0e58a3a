#!/usr/bin/env python3
"""Writes a device database of COUNT models for the pages' cache tests and benchmark.

  gen_zemradb.py OUT --count N --version V [--changed K] [--resolutions 51,257,512]

Model i has the short name "LM<i>", the product "Lab Model <i>" and the picture id "lm<i>";
with --changed K the first K models carry the picture id "lm<i>-<V>" instead, so a new version
changes exactly K pictures. Every model lists the given picture widths (square).
"""
import argparse
import json
import os

p = argparse.ArgumentParser()
p.add_argument("out")
p.add_argument("--count", type=int, default=200)
p.add_argument("--version", default="lab-big-1")
p.add_argument("--changed", type=int, default=0)
p.add_argument("--resolutions", default="51,257,512")
a = p.parse_args()
sizes = [int(s) for s in a.resolutions.split(",")]
devices = []
for i in range(a.count):
    icon = f"lm{i}-{a.version}" if i < a.changed else f"lm{i}"
    devices.append({
        "id": f"d-lm{i}",
        "icon": {"id": icon, "resolutions": [[s, s] for s in sizes]},
        "product": {"abbrev": f"LM{i}", "name": f"Lab Model {i}"},
        "shortnames": [f"LM{i}"],
        "sku": f"LM-SKU-{i}",
        "triplets": [{"k1": f"LM{i}-K1", "k2": "", "k3": ""}],
    })
tmp = a.out + ".tmp"
with open(tmp, "w") as f:
    json.dump({"version": a.version, "devices": devices}, f)
# Replaced whole, so the server never reads half a file.
os.replace(tmp, a.out)
