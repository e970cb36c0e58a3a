#!/usr/bin/python3
"""Compares the "discovery" frames of one discovery run with what the lab holds.

  check_frames.py --frames F --table T --console C --db D --ieee DIR --static-host H
                  --interfaces J [--gone IP,...]

J describes pc's interfaces: [{"net": "198.18.0.0/24", "address": ..., "gateway":
{"ip", "mac"}}...] (the real MACs of what answers). The oracle below follows the discovery rules
on its own, from the lab's files and the IEEE registries: which probes each device answers, the
vendor of the smallest registered block holding its MAC, and for the maker's devices the model,
name and icons of the fingerprint database. For each interface, the console's devices of its
network must come once each, and the first scan must announce every visible device exactly
once, with nothing else. Prints what differs and exits 1 when anything does.
"""
import argparse
import csv
import ipaddress
import json
import re
import sys

BLANKS = re.compile(r"[ \t\n\v\f\r]+")


def vendors(ieee):
    table = {}
    for name, digits in (("oui.csv", 6), ("mam.csv", 7), ("oui36.csv", 9)):
        with open("%s/%s" % (ieee, name), encoding="utf-8", errors="replace", newline="") as f:
            for row in csv.DictReader(f):
                a = (row.get("Assignment") or "").strip().upper()
                if len(a) == digits:
                    org = " ".join(BLANKS.split((row.get("Organization Name") or "").strip(" \t\n\v\f\r")))
                    table[a] = org
    return table


def vendor(table, mac):
    hexmac = mac.replace(":", "").upper()
    for digits in (9, 7, 6):
        if hexmac[:digits] in table:
            return table[hexmac[:digits]]
    return ""


def firmware_version(fw):
    m = re.search(r"v([0-9]+\.[0-9]+\.[0-9]+)", fw)
    return m.group(1) if m else fw


def db_table(db, static_host):
    out = {}
    for d in db["devices"]:
        sizes = sorted([r for r in d["icon"].get("resolutions", []) if len(r) >= 2], key=lambda r: r[0])
        urls = ["https://%s/fingerprint/zemra/icons/%s_%dx%d.png" % (static_host, d["icon"]["id"], w, h)
                for w, h in sizes]
        rec = {"model": d["product"]["abbrev"], "name": d["product"]["name"], "family": d["line"]["id"],
               "zemradbId": d["icon"]["id"], "small": urls[0] if urls else "",
               "large": urls[-1] if urls else ""}
        keys = list(d.get("shortnames", []))
        for t in d.get("triplets", []):
            keys += [t[k] for k in ("k1", "k2", "k3") if t.get(k)]
        for k in keys:
            out[k] = rec
    return out


def expect_scan(device, ven, db, own_ip):
    """The record a scan gives for a device of the table, or None when nothing answers."""
    m = device.get("maker") or {}
    ping = device.get("icmp", True)
    udp = bool(m.get("versions"))
    https = m.get("https") == "normal"
    if not (ping or udp or https):
        return None
    r = {"types": [], "ip": device["ip"], "mac": "", "vendor": "", "model": "", "name": "",
         "family": "", "hostname": "", "version": "", "uptime": 0, "small": "", "large": "",
         "zemradbId": ""}
    if ping:
        r["types"].append("ping")
        if device["ip"] != own_ip:
            r["types"].append("arp")
            r["mac"] = device["mac"].upper()
    if r["mac"]:
        r["vendor"] = vendor(ven, r["mac"])
        r["types"].append("oui")
    if udp:
        r["types"].append("corvane")
        r.update(hostname=m["hostname"], mac=device["mac"].upper(), model=m["model"],
                 version=firmware_version(m["firmware"]), vendor="Corvane", name=m["hostname"],
                 uptime=m["uptime"])
        rec = db.get(r["model"])
        if rec:
            r["types"].append("zemradb")
            if rec["model"]:
                r["model"] = rec["model"]
            if not r["name"]:
                r["name"] = rec["name"]
            r.update(family=rec["family"], zemradbId=rec["zemradbId"], small=rec["small"],
                     large=rec["large"])
    if https:
        r["types"].append("zemrapi")
        if m["identification"].get("model"):
            r["model"] = m["identification"]["model"]
        r["vendor"] = "Corvane"
    return r


def expect_console(d, ven, static_host):
    mac = d["mac"].upper().replace("-", ":") if d["mac"] else ""
    r = {"types": ["varno"] + (["oui"] if mac else []), "ip": d["ip"], "mac": mac,
         "vendor": vendor(ven, mac) if mac else "", "model": d["model"], "name": d["name"],
         "hostname": d["hostname"], "wiFiVersion": d["radio_protocol"],
         "wiFiVersionNum": {"b": 1, "a": 2, "g": 3, "n": 4, "na": 4, "ng": 4, "ac": 5, "ax": 6,
                            "be": 7}.get(d["radio_protocol"], 0),
         "wiFiSignal": d["signal"], "wiFiExperience": d["experience"],
         "downloadRateKbps": d["link_download_rate_kbps"], "uploadRateKbps": d["link_upload_rate_kbps"],
         "zemradbId": d["icon_device_zemradb_id"], "fingerprintId": d["icon_device_id"],
         "small": "", "large": ""}
    if d["icon_device_id"] > 0:
        base = "https://%s/fingerprint/0/%d_" % (static_host, d["icon_device_id"])
        r["small"], r["large"] = base + "51x51.png", base + "257x257.png"
    return r


def got_scan(dev):
    i, n, s, c = dev["identification"], dev["net"], dev["stats"], dev["icon"]
    return {"types": dev["discoveryType"], "ip": n["ip"], "mac": n["mac"], "vendor": i["vendor"],
            "model": i["model"], "name": i["name"], "family": i["family"], "hostname": n["hostname"],
            "version": i["version"], "uptime": s["uptime"], "small": c["sourceSmall"],
            "large": c["sourceLarge"], "zemradbId": c["zemradbId"]}


def got_console(dev):
    i, n, s, c = dev["identification"], dev["net"], dev["stats"], dev["icon"]
    return {"types": dev["discoveryType"], "ip": n["ip"], "mac": n["mac"], "vendor": i["vendor"],
            "model": i["model"], "name": i["name"], "hostname": n["hostname"],
            "wiFiVersion": s["wiFiVersion"], "wiFiVersionNum": s["wiFiVersionNum"],
            "wiFiSignal": s["wiFiSignal"], "wiFiExperience": s["wiFiExperience"],
            "downloadRateKbps": s["downloadRateKbps"], "uploadRateKbps": s["uploadRateKbps"],
            "zemradbId": c["zemradbId"], "fingerprintId": c["fingerprintId"], "small": c["sourceSmall"],
            "large": c["sourceLarge"]}


def main():
    p = argparse.ArgumentParser()
    for a in ("frames", "table", "console", "db", "ieee", "static_host", "interfaces"):
        p.add_argument("--" + a.replace("_", "-"), required=True)
    p.add_argument("--gone", default="")
    a = p.parse_args()
    table = json.load(open(a.table))
    console = json.load(open(a.console))["devices"]
    db = db_table(json.load(open(a.db)), a.static_host)
    ven = vendors(a.ieee)
    ifcs = json.load(open(a.interfaces))
    gone = set(filter(None, a.gone.split(",")))
    frames = [json.loads(l) for l in open(a.frames) if l.strip()]
    frames = [f["payload"] for f in frames if f["type"] == "discovery"]
    problems = []

    by_ifc = {}
    for f in frames:
        by_ifc.setdefault(f["ifc"], []).append(f["device"])
    for ifc in ifcs:
        net = ipaddress.ip_network(ifc["net"])
        ids = {i for i, ds in by_ifc.items() if any(ipaddress.ip_address(d["net"]["ip"]) in net for d in ds)}
        if len(ids) != 1:
            problems.append("%s: frames under interfaces %s" % (net, sorted(ids)))
            continue
        devs = by_ifc[ids.pop()]
        outside = [d["net"]["ip"] for d in devs if ipaddress.ip_address(d["net"]["ip"]) not in net]
        if outside:
            problems.append("%s: devices of other networks: %s" % (net, outside))

        # The gateway pass: the console's devices of this network, once each.
        want_console = [expect_console(d, ven, a.static_host) for d in console
                        if ipaddress.ip_address(d["ip"]) in net]
        got = [got_console(d) for d in devs if d["discoveryType"][:1] == ["varno"]]
        if got != want_console:
            problems.append("%s: console devices differ:\n  got  %s\n  want %s" % (net, got, want_console))

        # The first scan: every visible device exactly once, nothing else.
        devices = [d for d in table["devices"] if ipaddress.ip_address(d["ip"]) in net and d["ip"] not in gone]
        extra = [{"ip": ifc["address"], "mac": "", "icmp": True}] + (
            [dict(ifc["gateway"], icmp=True)] if ifc.get("gateway") else [])
        want = {}
        for d in devices + extra:
            r = expect_scan(d, ven, db, ifc["address"])
            if r:
                want[r["ip"]] = r
        scans = [got_scan(d) for d in devs if d["discoveryType"][:1] != ["varno"]]
        first = scans[:len(want)]
        seen = {}
        for r in first:
            if r["ip"] in seen:
                problems.append("%s: %s announced twice in the first scan" % (net, r["ip"]))
            seen[r["ip"]] = r
        for ip in sorted(set(want) - set(seen), key=ipaddress.ip_address):
            problems.append("%s: %s not found" % (net, ip))
        for ip in sorted(set(seen) - set(want), key=ipaddress.ip_address):
            problems.append("%s: %s announced but %s" % (net, ip, "gone" if ip in gone else "not in the lab"))
        for ip in sorted(set(seen) & set(want), key=ipaddress.ip_address):
            if seen[ip] != want[ip]:
                diff = {k: (seen[ip][k], want[ip][k]) for k in want[ip] if seen[ip][k] != want[ip][k]}
                problems.append("%s: %s differs (got, want): %s" % (net, ip, diff))
        print("%s: %d console devices, %d in the first scan, %d scan frames in all"
              % (net, len(want_console), len(first), len(scans)))
    for line in problems:
        print("FAIL: " + line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
