#!/usr/bin/env python3
"""Reference of the channel-health formulas, written apart from the service code.

Usage: channel_health_ref.py TABLE_DIR NETWORKS_JSON -> the rating map as compact JSON.
TABLE_DIR holds ng.json, na.json and be.json; NETWORKS_JSON is a list of networks as the
scan writes them.
"""
import json
import math
import sys

TARGET = 1e-3
BANDS = {"2400": "ng", "5000": "na", "6000": "be"}


def noise0(w):
    return math.pow(10.0, (10 * math.log10(w) - 114 + 5) / 10)


def as_int(part):
    try:
        return int(part)
    except ValueError:
        return None


def key_order(keys):
    # Parts compared as integers from the left, shorter first on a tie (all keys here are numeric).
    return sorted(keys, key=lambda k: [int(p) for p in k.split("_")])


def isolation(text):
    try:
        v = float(text)
    except ValueError:
        return -37.0
    if v == 0 and text != "0":
        return -37.0
    return v


def noise_estimate(networks, table):
    noise = {}
    for key in key_order(table):
        c, w = key.split("_")[:2]
        wi = int(w)
        rated = table[key]
        total = noise0(wi)
        for n in networks:
            nkey = f"{n['channel']}_{n['channelWidth']}_{n['frequencyInfo']['central']}"
            if nkey not in table:
                continue
            row = table[nkey]
            if wi == 40 and n["channelBand"] == 2400 and n.get("Channel40MhzAbove", False):
                i = isolation(row["value"][rated["index"]])
            else:
                i = isolation(rated["value"][row["index"]])
            s = min(-45, max(-85, n["rssi"]))
            total += math.pow(10.0, (i - 10 + s) / 10)
        noise[f"{w}_{c}"] = total
    return noise


def health(networks, tables):
    out = {}
    for band, name in BANDS.items():
        nets = [n for n in networks if n["channelBand"] == int(band)]
        for nkey, power in noise_estimate(nets, tables[name]).items():
            w, c = nkey.split("_")
            w = int(w)
            cap_max = w * math.log2(1 + TARGET / noise0(w))
            ratio = w * math.log2(1 + TARGET / power) / cap_max
            rating = "excellent" if ratio >= 0.6 else "good" if ratio >= 0.4 else "fair" if ratio >= 0.25 else "poor"
            out.setdefault(band, {}).setdefault(str(w), {})[c] = rating
    return out


def main():
    tables = {}
    for name in BANDS.values():
        with open(f"{sys.argv[1]}/{name}.json") as f:
            tables[name] = json.load(f)
    with open(sys.argv[2]) as f:
        networks = json.load(f)
    print(json.dumps(health(networks, tables), sort_keys=True, separators=(",", ":")))


if __name__ == "__main__":
    main()
