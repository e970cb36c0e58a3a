#!/usr/bin/env bash
# Benchmark, by hand: the first full pass of the lab's /24 (48 workers, three probes of 500 ms
# each per address) five times in a row, with `nmap -sn -n` and `arp-scan -l` on the same
# namespace beside it. Each run starts from an empty neighbour table, as a first pass does.
# Prints a table and the goals: the pass within 1.1 x ceil(254/48) x 1.5 s, every device announced
# within 1.2 s of its address's first probe, every ICMP-visible device found, no phantom, a vendor
# for every device with a registered prefix, the same result on every run.
# Usage: discovery_bench.sh [build folder]   (as root; needs nmap and arp-scan)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-$src/build}")
probe=$build/tests/discovery/discovery_probe
[ -x "$probe" ] || { echo "build discovery_probe first ($probe)" >&2; exit 2; }
for t in nmap arp-scan; do command -v "$t" >/dev/null || { echo "$t is missing (scripts/deps.sh)" >&2; exit 2; }; done
source "$src/lab/testlib.sh"
lab_begin
lab_start devices fingerprint gateway wifi
mapfile -t lab_env < <(grep -E '^[A-Z_]+=' "$run/lab.env")
runs=${RUNS:-5}

for i in $(seq "$runs"); do
  lab_exec pc ip neigh flush all
  lab_exec pc env "${lab_env[@]}" "$probe" pass 198.18.0.0 24 48 500 >"$tmp/ours-$i.json" 2>/dev/null ||
    die "the pass failed"
done
# The bound's own case: a /24 where nothing but the gateway and pc answers (pc's Wi-Fi link).
lab_exec pc env "${lab_env[@]}" "$probe" pass 198.18.1.0 24 48 500 >"$tmp/silent.json" 2>/dev/null ||
  die "the pass of the silent network failed"
timed() { # NAME CMD...: output in $tmp/NAME.out, "elapsed user system" in $tmp/NAME.time
  local name=$1
  shift
  lab_exec pc ip neigh flush all
  lab_exec pc /usr/bin/time -f "%e %U %S" -o "$tmp/$name.time" "$@" >"$tmp/$name.out" 2>&1
}
timed nmap nmap -sn -n 198.18.0.0/24
timed arpscan arp-scan -l -I tvpc0

python3 - "$tmp" "$runs" "$src" "${TV_IEEE_DATA_DIR:-/usr/share/ieee-data}" <<'PY'
import csv, json, math, re, sys
tmp, runs, src, ieee = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
table = json.load(open(src + "/lab/devices/devices.json"))
devices = {d["ip"]: d for d in table["devices"]}
devices[table["gateway"]["ip"]] = dict(table["gateway"], icmp=True)
blocks = {}
for name, digits in (("oui.csv", 6), ("mam.csv", 7), ("oui36.csv", 9)):
    for row in csv.DictReader(open("%s/%s" % (ieee, name), encoding="utf-8", errors="replace")):
        blocks[row["Assignment"].strip().upper()] = " ".join(row["Organization Name"].split())
def registrant(mac):
    h = mac.replace(":", "").upper()
    for n in (9, 7, 6):
        if h[:n] in blocks:
            return blocks[h[:n]]
    return ""
def same_maker(named, mac):
    """The tool's vendor text names the registrant of the MAC's smallest block."""
    want = registrant(mac)
    words = [w for w in re.split(r"[^0-9a-z]+", want.lower()) if len(w) > 2]
    return bool(want) and bool(named) and any(w in named.lower() for w in words[:2])

registered = {ip for ip, d in devices.items() if registrant(d["mac"])}
icmp_visible = {ip for ip, d in devices.items() if d.get("icmp", True)} | {"198.18.0.10"}
maker = {ip for ip, d in devices.items() if d.get("maker")}
def small_block(ip):
    """The MAC lies in an MA-M or MA-S block (a 28- or 36-bit registration)."""
    h = devices[ip]["mac"].replace(":", "").upper()
    return h[:9] in blocks or h[:7] in blocks

ours = [json.load(open("%s/ours-%d.json" % (tmp, i))) for i in range(1, runs + 1)]
def result(p):
    return sorted((f["device"]["net"]["ip"], f["device"]["net"]["mac"], f["device"]["identification"]["vendor"],
                   f["device"]["identification"]["model"], f["device"]["identification"]["name"],
                   tuple(f["device"]["discoveryType"])) for f in p["devices"])
first = ours[0]
found = {f["device"]["net"]["ip"]: f["device"] for f in first["devices"]}
phantoms = [ip for ip in found if ip not in devices and ip != "198.18.0.10"]
missed = sorted(icmp_visible - set(found))

tools = {"discovery (first pass)": {ip: (d["net"]["mac"], d["identification"]["vendor"]) for ip, d in found.items()}}
res = {}
cur = None
for line in open(tmp + "/nmap.out"):
    m = re.match(r"Nmap scan report for (\S+)", line)
    if m:
        cur = m.group(1); res[cur] = ("", "")
    m = re.match(r"MAC Address: (\S+) \((.*)\)", line)
    if m and cur:
        res[cur] = (m.group(1), "" if m.group(2) == "Unknown" else m.group(2))
tools["nmap -sn -n"] = res
res = {}
for line in open(tmp + "/arpscan.out"):
    f = line.rstrip("\n").split("\t")
    if len(f) >= 3 and re.match(r"\d+\.\d+\.\d+\.\d+$", f[0]):
        res[f[0]] = (f[1], "" if f[2].startswith("(Unknown") else f[2])
tools["arp-scan -l"] = res
times = {"discovery (first pass)": (first["seconds"], first["cpu_seconds"])}
for name, file in (("nmap -sn -n", "nmap"), ("arp-scan -l", "arpscan")):
    e, u, s_ = open("%s/%s.time" % (tmp, file)).read().split()[-3:]
    times[name] = (float(e), float(u) + float(s_))

def right(name, ip, named):
    if name.startswith("discovery"):
        return named == registrant(devices[ip]["mac"])
    return same_maker(named, devices[ip]["mac"])

print()
print("lab LAN: %d devices in the table (%d answer ICMP, %d of the maker, %d with a registered prefix, "
      "%d of them in MA-M or MA-S blocks)" % (len(devices), len(icmp_visible) - 1, len(maker),
                                               len(registered), sum(1 for ip in registered if small_block(ip))))
print("%-24s %7s %7s %6s %16s %16s %8s" % ("tool", "time s", "CPU s", "found", "right vendor", "of MA-M/MA-S", "model"))
rows = {}
for name, res in tools.items():
    regs = [ip for ip in res if ip in registered]
    ok = [ip for ip in regs if right(name, ip, res[ip][1])]
    small = [ip for ip in regs if small_block(ip)]
    ok_small = [ip for ip in small if ip in ok]
    models = sum(1 for ip in maker if name.startswith("discovery") and found.get(ip) and found[ip]["identification"]["model"])
    rows[name] = (len(ok), len(regs))
    print("%-24s %7.2f %7.2f %6d %9d of %-4d %9d of %-4d %3d of %d" % (
        name, times[name][0], times[name][1], len(res), len(ok), len(regs), len(ok_small), len(small), models, len(maker)))
print()
with_icons = sum(1 for ip in maker if found.get(ip) and found[ip]["icon"]["sourceLarge"])
with_names = sum(1 for ip in maker if found.get(ip) and found[ip]["identification"]["name"])
print("only discovery identifies the maker's devices: model %d, name %d, icons %d of %d"
      % (sum(1 for ip in maker if found.get(ip) and found[ip]["identification"]["model"]), with_names,
         with_icons, len(maker)))
print("(nmap and arp-scan ask by ARP, so they also list the %d devices that ignore every probe of discovery)"
      % len(set(devices) - icmp_visible - maker))
bound = math.ceil(254 / 48) * 1.5
silent = json.load(open(tmp + "/silent.json"))
worst = max(f["announce_ms"] for f in first["devices"])
results = [result(p) for p in ours]
goals = [
    ("pass within 1.1 x %.1f s" % bound, max(p["seconds"] for p in ours) <= 1.1 * bound,
     "%s s" % ", ".join("%.2f" % p["seconds"] for p in ours)),
    ("silent /24 within 1.1 x %.1f s" % bound, silent["seconds"] <= 1.1 * bound,
     "%.2f s, %.2f s CPU, %d found" % (silent["seconds"], silent["cpu_seconds"], len(silent["devices"]))),
    ("announced within 1.2 s of the first probe", worst <= 1200, "worst %d ms" % worst),
    ("every ICMP-visible device found", not missed, "missed %s" % missed if missed else "all %d" % len(icmp_visible)),
    ("no phantom device", not phantoms, "%s" % phantoms if phantoms else "none"),
    ("vendor for every registered prefix found", rows["discovery (first pass)"][0] == rows["discovery (first pass)"][1],
     "%d of %d" % rows["discovery (first pass)"]),
    ("same result on %d runs" % runs, all(r == results[0] for r in results), ""),
]
print()
for text, ok, detail in goals:
    print("%-46s %-5s %s" % (text, "met" if ok else "MISSED", detail))
PY
lab_end "discovery benchmark"
