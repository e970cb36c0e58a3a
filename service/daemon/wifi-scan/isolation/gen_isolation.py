#!/usr/bin/env python3
"""Generates the three channel-isolation tables ("ng", "na", "be") of the Wi-Fi scan.

Model. Every configuration is a primary channel, a width W and a centre frequency f. The
isolation I(A, B) in dB between the rated configuration A and a transmitting configuration B:

  * 0 when one configuration's band contains the other's (a row's own entry included);
  * otherwise I = clamp(L(A, B) + C(s), -46, 0), rounded to 0.01 dB, where
    - L is the leakage of B's 802.11 transmit spectral mask into A's band, relative to the
      power B would put into A if one contained the other:
          L = 10 log10( integral over A's band of m_B(x - f_B) dx / min(W_A, W_B) )
      with m_B the OFDM mask of width W (linear power per MHz, 0 dBr up to W/2 - 1 MHz,
      -20 dBr at W/2 + 1, -28 dBr at W, then down to the floor at 3W/2: -45 dBr in 2.4 GHz,
      -40 dBr in 5 and 6 GHz; linear in dB between the corners);
    - s = |f_A - f_B| - (W_A + W_B) / 2 is the gap between the two bands' nearest edges
      (negative when they overlap);
    - C is the band's calibration for transmitters of width W_B: piecewise linear in s
      through the points (s, measured - L) of the calibration row of the band (the rows
      "6_20_2437", "36_20_5180" and "37_20_6135"), held flat before its first point. Beyond its
      last point the curve of a wider transmitter fades into the band's 20 MHz curve over one
      transmitter width (the 20 MHz curve itself is held flat); a width without calibration
      points uses the 20 MHz curve.
The calibration rows therefore come out exactly as measured; every other entry follows the
mask shape, shifted by the band's measured adjacent-channel behaviour.

Usage: gen_isolation.py OUT_DIR  -> isolation_tables.cpp and ng.json, na.json, be.json.
"""
import json
import math
import os
import sys

# ---------------------------------------------------------------------------------------------
# Channel configurations (primary channel, width, centre MHz) per band.

def ng_configs():
    rows = [(ch, 20, 2407 + 5 * ch) for ch in range(1, 14)]
    for ch in range(1, 14):
        if ch <= 9:
            rows.append((ch, 40, 2407 + 5 * ch + 10))
        if ch >= 5:
            rows.append((ch, 40, 2407 + 5 * ch - 10))
    return rows


# 5 GHz band plan: 20 MHz channels 32-68, 96-144, 149-177 and 184-196; 40/80/160 MHz blocks of
# the U-NII bands; 40 MHz channel 184+188 (primary 184) of the 4.9 GHz plan.
NA_20 = list(range(32, 69, 4)) + list(range(96, 145, 4)) + list(range(149, 178, 4)) + list(range(184, 197, 4))
NA_40 = [36, 44, 52, 60, 100, 108, 116, 124, 132, 140, 149, 157, 165, 173]
NA_80 = [36, 52, 100, 116, 132, 149, 165]
NA_160 = [36, 100, 149]


def na_configs():
    rows = [(ch, 20, 5000 + 5 * ch) for ch in NA_20]
    for w, starts in ((40, NA_40), (80, NA_80), (160, NA_160)):
        n = w // 20
        for first in starts:
            centre = 5000 + 5 * (first + 2 * (n - 1))
            for k in range(n):
                rows.append((first + 4 * k, w, centre))
    rows.append((184, 40, 5000 + 5 * 186))
    return rows


def be_configs():
    rows = [(ch, 20, 5950 + 5 * ch) for ch in range(1, 234, 4)]
    for w, count in ((40, 29), (80, 14), (160, 7)):
        n = w // 20
        for g in range(count):
            first = 1 + 4 * n * g
            centre = 5950 + 5 * (first + 2 * (n - 1))
            for k in range(n):
                rows.append((first + 4 * k, w, centre))
    for centre_ch in (31, 95, 159):  # 320 MHz channels of the first plan
        first = centre_ch - 30
        for k in range(16):
            rows.append((first + 4 * k, 320, 5950 + 5 * centre_ch))
    return rows


# ---------------------------------------------------------------------------------------------
# Calibration rows: (rated key) -> list of (transmitter key, measured isolation).

def ng_calibration():
    row = (6, 20, 2437)
    values20 = [-27, -22, -6, -3, -1.5, 0, -1.5, -3, -6, -22, -27, -32, -36]
    values40 = [-1.4, -1.4] + [0] * 10 + [-1.4, -1.4, -2.9, -2.9, -6, -6]
    cols = sorted(ng_configs(), key=order)
    return row, dict(zip(cols, values20 + values40))


def na_calibration():
    row = (36, 20, 5180)
    far20 = {32: -6, 40: -6, 44: -28, 48: -39, 52: -42, 56: -43, 60: -44, 64: -45, 68: -45.75}
    m = {}
    for c in na_configs():
        ch, w, f = c
        if contains(row, c) or contains(c, row):
            m[c] = 0
        elif w == 20:
            m[c] = far20.get(ch, -46)
        elif w == 40:
            m[c] = {5230: -25, 5270: -39, 5310: -44}.get(f, -45)
        elif w == 80:
            m[c] = -28 if f == 5290 else -44
        elif w == 160:
            m[c] = -41
    return row, m


def be_calibration():
    row = (37, 20, 6135)
    m = {}
    for c in be_configs():
        ch, w, f = c
        if contains(row, c) or contains(c, row):
            m[c] = 0
        elif w == 20:
            m[c] = {33: -6.7, 41: -6.7, 29: -28, 45: -28}.get(ch, -40)
        elif w == 40 and f in (6085, 6165):
            m[c] = {6085: -25.2, 6165: -8.6}[f]
        elif w == 80 and f in (6065, 6225):
            m[c] = {6065: -23.1, 6225: -26.4}[f]
        elif w == 160 and f in (6025, 6345):
            m[c] = {6025: -21.7, 6345: -32}[f]
    return row, m


# ---------------------------------------------------------------------------------------------
# Spectral mask and leakage.

def mask_corners(w, floor):
    return [(0.0, 0.0), (w / 2 - 1, 0.0), (w / 2 + 1, -20.0), (float(w), -28.0), (1.5 * w, floor)]


def mask_integral_0(x, corners, floor):
    """Integral of the linear mask from 0 to x (x >= 0)."""
    total = 0.0
    for (x0, y0), (x1, y1) in zip(corners, corners[1:]):
        if x <= x0:
            return total
        b = min(x, x1)
        total += seg_integral(x0, y0, x1, y1, x0, b)
    last_x = corners[-1][0]
    if x > last_x:
        total += (x - last_x) * 10 ** (floor / 10)
    return total


def seg_integral(x0, y0, x1, y1, a, b):
    """Integral over [a, b] of 10^(y(x)/10), y linear from (x0, y0) to (x1, y1)."""
    if b <= a:
        return 0.0
    slope = (y1 - y0) / (x1 - x0)
    ya = y0 + slope * (a - x0)
    yb = y0 + slope * (b - x0)
    if abs(slope) < 1e-12:
        return (b - a) * 10 ** (ya / 10)
    k = math.log(10) / 10
    return (10 ** (yb / 10) - 10 ** (ya / 10)) / (k * slope)


def mask_integral(lo, hi, w, floor):
    """Integral of m(|x|) over [lo, hi]."""
    corners = mask_corners(w, floor)
    def F(x):
        return math.copysign(mask_integral_0(abs(x), corners, floor), x)
    return F(hi) - F(lo)


def leakage(a, b, floor):
    _, wa, fa = a
    _, wb, fb = b
    lo = fa - wa / 2 - fb
    hi = fa + wa / 2 - fb
    p = mask_integral(lo, hi, wb, floor) / min(wa, wb)
    return min(0.0, 10 * math.log10(p))


def contains(a, b):
    """Whether a's band contains b's."""
    _, wa, fa = a
    _, wb, fb = b
    return fa - wa / 2 <= fb - wb / 2 and fb + wb / 2 <= fa + wa / 2


def gap(a, b):
    return abs(a[2] - b[2]) - (a[1] + b[1]) / 2


def order(c):
    ch, w, f = c
    return (w, f, ch)


def build(configs, calibration, floor):
    rated, measured = calibration
    curves = {}
    for b, value in measured.items():
        if contains(rated, b) or contains(b, rated):
            continue
        curves.setdefault(b[1], {})[gap(rated, b)] = value - leakage(rated, b, floor)
    for w in curves:
        curves[w] = sorted(curves[w].items())

    def along(pts, s):
        if s <= pts[0][0]:
            return pts[0][1]
        for (s0, c0), (s1, c1) in zip(pts, pts[1:]):
            if s <= s1:
                return c0 + (c1 - c0) * (s - s0) / (s1 - s0)
        return pts[-1][1]

    def correction(s, wb):
        base = curves[20]
        pts = curves.get(wb)
        if pts is None or wb == 20:
            return along(base, s)
        last = pts[-1][0]
        if s <= last:
            return along(pts, s)
        t = min(1.0, (s - last) / wb)
        return (1 - t) * pts[-1][1] + t * along(base, s)

    rows = sorted(configs, key=order)
    table = {}
    for i, a in enumerate(rows):
        values = []
        for b in rows:
            if contains(a, b) or contains(b, a):
                v = 0.0
            else:
                v = leakage(a, b, floor) + correction(gap(a, b), b[1])
                v = max(-46.0, min(0.0, v))
            values.append(fmt(v))
        table[f"{a[0]}_{a[1]}_{a[2]}"] = {"index": i, "value": values}
    # The calibration row must come out as measured.
    key = f"{rated[0]}_{rated[1]}_{rated[2]}"
    for j, b in enumerate(rows):
        if b in measured and table[key]["value"][j] != fmt(measured[b]):
            want = fmt(measured[b])
            raise SystemExit(f"calibration row {key} entry {b}: {table[key]['value'][j]} != {want}")
    return table


def fmt(v):
    v = round(v + 0.0, 2)
    if v == 0:
        return "0"
    text = f"{v:.2f}".rstrip("0").rstrip(".")
    return text


def tables():
    return {
        "ng": build(ng_configs(), ng_calibration(), -45.0),
        "na": build(na_configs(), na_calibration(), -40.0),
        "be": build(be_configs(), be_calibration(), -40.0),
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    docs = {name: json.dumps(t, separators=(",", ":")) for name, t in tables().items()}
    for name, text in docs.items():
        with open(os.path.join(out, f"{name}.json"), "w") as f:
            f.write(text)
    with open(os.path.join(out, "isolation_tables.cpp"), "w") as f:
        f.write("// Generated by gen_isolation.py; do not edit.\n")
        f.write('#include "daemon/wifi-scan/isolation/isolation_tables.h"\n\n')
        f.write("namespace tv::wifiscan {\n\n")
        for name, text in docs.items():
            f.write(f"static const char k_{name}[] =\n")
            # Pieces of at most 16000 characters keep every literal inside compiler limits.
            for i in range(0, len(text), 16000):
                f.write(f'    R"__({text[i:i + 16000]})__"\n')
            f.write(";\n\n")
        f.write("std::string_view IsolationDocument(std::string_view name) {\n")
        for name in docs:
            f.write(f'  if (name == "{name}") return {{k_{name}, sizeof(k_{name}) - 1}};\n')
        f.write("  return {};\n}\n\n}  // namespace tv::wifiscan\n")


if __name__ == "__main__":
    main()
