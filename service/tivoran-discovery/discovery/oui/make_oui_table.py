#!/usr/bin/env python3
"""Builds the vendor-by-MAC document embedded in the service.

Reads the IEEE MA-L, MA-M and MA-S registries (CSV, as Debian's ieee-data ships them) and a
table of short maker names (tab-separated "prefix<TAB>short[<TAB>long]" lines, as in
libwireshark-data's manuf file), and writes one compact JSON array of
{"mac": ..., "nameShort": ..., "name": ...} records:

  MA-L  "00:1B:C5"         24-bit block
  MA-M  "74:1A:E0:90/28"   28-bit block (last pair ends in 0)
  MA-S  "70:B3:D5:F2:F0/36" 36-bit block (last pair ends in 0)

Records are ordered by block size, then prefix, then registry order, so the output only changes
when the registries do. A block without a short name in the name table gets one made by
short_name() below.
"""

import argparse
import csv
import json
import re
import sys

# registry id -> (hex digits of the assignment, prefix bits)
REGISTRIES = {"MA-L": (6, 24), "MA-M": (7, 28), "MA-S": (9, 36)}

ASCII_BLANKS = " \t\n\v\f\r"
ASCII_SPACE = re.compile("[" + re.escape(ASCII_BLANKS) + "]+")

# Words that say what kind of company it is rather than which one.
GENERAL_WORDS = {
    "ab", "ag", "as", "asa", "bv", "co", "company", "corp", "corporation", "gmbh", "inc",
    "incorporated", "kg", "limited", "llc", "ltd", "nv", "oy", "plc", "pte", "pty", "sa", "sas",
    "spa", "srl", "the", "zao", "ooo", "kk", "sdn", "bhd", "sro", "ltda", "mbh",
}


def short_name(name):
    """At most 8 characters: the name's distinctive words run together, each capitalised."""
    words = [w for w in re.split(r"[^0-9A-Za-z\u00C0-\uFFFF]+", name) if w]
    kept = [w for w in words if w.lower() not in GENERAL_WORDS] or words
    joined = "".join(w[:1].upper() + w[1:] for w in kept)
    return joined[:8] if joined else name.strip()[:8]


def block_key(hex_digits, bits):
    """The block's prefix as (bits, upper-case hex of the prefix digits)."""
    return bits, hex_digits[: bits // 4].upper()


def mac_text(hex_digits, bits):
    digits = hex_digits.upper()
    if bits == 24:
        return ":".join(digits[i : i + 2] for i in range(0, 6, 2))
    # Pad to whole pairs with 0: 7 digits -> 4 pairs, 9 digits -> 5 pairs.
    digits += "0" * (len(digits) % 2)
    return ":".join(digits[i : i + 2] for i in range(0, len(digits), 2)) + "/%d" % bits


def read_short_names(path):
    """prefix key -> short name, from the tab-separated name table."""
    names = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 2 or not fields[1].strip():
                continue
            prefix, _, mask = fields[0].partition("/")
            digits = prefix.replace(":", "").replace("-", "").upper()
            bits = int(mask) if mask else len(digits) * 4
            if bits not in (24, 28, 36) or len(digits) * 4 < bits:
                continue
            names[block_key(digits, bits)] = fields[1].strip()
    return names


def read_registry(path, registry):
    digits, bits = REGISTRIES[registry]
    records = []
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        for row in csv.DictReader(f):
            if row.get("Registry") != registry:
                continue
            assignment = (row.get("Assignment") or "").strip()
            if len(assignment) != digits or not re.fullmatch(r"[0-9A-Fa-f]+", assignment):
                print("%s: skipping assignment %r" % (path, assignment), file=sys.stderr)
                continue
            # Runs of ASCII white space (line breaks inside quoted names, trailing blanks)
            # become one blank; other characters are kept as registered.
            name = " ".join(ASCII_SPACE.split((row.get("Organization Name") or "").strip(ASCII_BLANKS)))
            records.append((assignment, bits, name))
    return records


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--ma-l", required=True)
    ap.add_argument("--ma-m", required=True)
    ap.add_argument("--ma-s", required=True)
    ap.add_argument("--names", required=True, help="short-name table (manuf format)")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    short = read_short_names(args.names)
    records = []
    for path, registry in ((args.ma_l, "MA-L"), (args.ma_m, "MA-M"), (args.ma_s, "MA-S")):
        rows = read_registry(path, registry)
        if not rows:
            sys.exit("%s: no %s records" % (path, registry))
        records.extend(rows)
    records.sort(key=lambda r: (r[1], r[0].upper()))  # stable: registry order among equals

    out = []
    for assignment, bits, name in records:
        nick = short.get(block_key(assignment, bits)) or short_name(name)
        out.append({"mac": mac_text(assignment, bits), "nameShort": nick, "name": name})
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, separators=(",", ":"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
