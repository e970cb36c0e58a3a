#!/usr/bin/env bash
# The VPN's WireGuard tunnel in the lab, with wireguard-go and wg behind the stand-ins
# "WireGuard/wireguard.exe" and "WireGuard/wg.exe" and a console peer (wireguard-go) in wan:
#   1. the manager's tunnel pieces (tunnel_probe): install, state, traffic through the tunnel,
#      file removal, verified removal, and a removal that the tunnel refuses;
#   2. a run killed with two tunnels up (kill -9), one of them killed with it, then the real
#      daemon's start: its sweep removes both tunnels with their files and routing rules, and
#      leaves a tunnel and files that are not its own;
#   3. wg.exe serves only the service's command lines, and only inside a lab namespace.
# Usage: tunnel_lab_test.sh path/to/daemon path/to/tunnel_probe
set -uo pipefail
daemon=$(realpath "$1")
probe=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(dirname "$daemon")
# sc and PowerShell's Get-Service come from the Windows-command stand-ins beside the service.
wincmd=$build/wincmd
if [ ! -x "$wincmd/sc" ] || [ ! -x "$wincmd/powershell" ]; then
  echo "SKIP: no sc and powershell stand-ins beside the daemon ($wincmd)"
  exit 77
fi
for tool in wireguard-go wg; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps.sh)"; exit 77; }
done
source "$src/lab/testlib.sh"
lab_begin

export TIVORAN_SERVICE_STATE=$tmp/services
ln -s "$build/WireGuard" "$base/WireGuard"
pc_ns=$(lab_ns pc)
in_pc() { ip netns exec "$pc_ns" env PATH="$wincmd:$PATH" "$@"; }
# sc's answer for a tunnel (sc fails for a missing service: its text is what counts).
sc_query() { in_pc sc query "WireGuardTunnel\$$1" || true; }

# The console's end: wireguard-go in wan, named after the lab so that labs side by side differ.
console_if=tvc$TV_LAB_ID
umask 077
wg genkey >"$tmp/console.key"
console_pub=$(wg pubkey <"$tmp/console.key")
lab_exec wan wireguard-go "$console_if" >/dev/null 2>&1 || die "the console's wireguard-go did not start"
lab_exec wan wg set "$console_if" private-key "$tmp/console.key" listen-port 51821
lab_exec wan ip address add 198.18.201.1/24 dev "$console_if"
lab_exec wan ip link set "$console_if" up
export TV_TUNNEL_BASE=$base TV_CONSOLE_NS=$(lab_ns wan) TV_CONSOLE_IF=$console_if
export TV_CONSOLE_PUB=$console_pub TV_CONSOLE_ENDPOINT=198.19.0.2:51821

# --- 1. the manager's tunnel pieces
in_pc "$probe" || fail "the tunnel probe failed"

# --- 2. the sweep after a crash
: >"$base/utun.conf"
for f in wgtvr0a1b2c3.conf wgtvrZZZZZZZZ.conf; do echo "[Interface]" >"$base/$f"; done
ip netns exec "$pc_ns" env PATH="$wincmd:$PATH" "$probe" leave 2 >"$tmp/leave.out" 2>&1 &
leaver=$!
for ((i = 0; i < 300; i++)); do
  grep -qx ready "$tmp/leave.out" && break
  kill -0 "$leaver" 2>/dev/null || break
  sleep 0.1
done
grep -qx ready "$tmp/leave.out" || die "the tunnels were not made: $(cat "$tmp/leave.out")"
kill -9 "$leaver"
wait "$leaver" 2>/dev/null
mapfile -t left < <(grep -E '^wgtvr[0-9a-f]{8}$' "$tmp/leave.out")
[ "${#left[@]}" = 2 ] || die "want two tunnel names, got: ${left[*]}"
keys=()
tables=()
for n in "${left[@]}"; do
  sc_query "$n" | grep RUNNING >/dev/null || fail "$n is not running after the crash"
  [ -f "$base/$n.conf" ] || fail "$n.conf is not there after the crash"
  keys+=("$(sed -n 's/^[[:space:]]*PrivateKey = //p' "$base/$n.conf")")
  tables+=("$(awk '{print $1}' "$TIVORAN_SERVICE_STATE/wireguard/$n.routing" 2>/dev/null)")
done
# rules_of TABLE: pc's policy rules that lead to the table.
rules_of() { lab_exec pc ip -4 rule show | grep -w "lookup $1"; }
for t in "${tables[@]}"; do
  [ -n "$t" ] && [ -n "$(rules_of "$t")" ] || fail "no routing rules of table '$t' while the tunnels are up"
done
# The first tunnel's own process dies with the run (wireguard-go, which it started, follows it).
tunnel_pid=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["pid"])' \
  "$TIVORAN_SERVICE_STATE/WireGuardTunnel\$${left[0]}.json")
kill -9 "$tunnel_pid"
for _ in $(seq 100); do
  lab_exec pc ip link show "${left[0]}" >/dev/null 2>&1 || break
  sleep 0.1
done

# A tunnel of another program, with a name not of this service's form.
cat >"$tmp/office.conf" <<CONF
[Interface]
Address = 198.18.202.2/32
ListenPort = 51899
PrivateKey = $(wg genkey)
[Peer]
PublicKey = $console_pub
AllowedIPs = 198.18.203.0/24
Endpoint = 198.19.0.2:51821
CONF
cp "$tmp/office.conf" "$base/office.conf"
in_pc "$base/WireGuard/wireguard.exe" /installtunnelservice "$base/office.conf" ||
  die "the other program's tunnel was not installed"
lab_on_exit "in_pc '$base/WireGuard/wireguard.exe' /uninstalltunnelservice office >/dev/null 2>&1"

lab_daemon_start "$daemon" TIVORAN_SERVICE_STATE="$TIVORAN_SERVICE_STATE"
log=$base/tivoran-desktop.log
for n in "${left[@]}"; do
  sc_query "$n" | grep 1060 >/dev/null || fail "$n is still installed after the sweep: $(sc_query "$n")"
  lab_exec pc ip link show "$n" >/dev/null 2>&1 && fail "$n's interface is still there"
  [ -e "$base/$n.conf" ] && fail "$n.conf is still there"
  grep -qF "Orphan sweep: tunnel service WireGuardTunnel\$$n removed" "$log" ||
    fail "no removal line for $n"
  grep -qF "Orphan sweep: removed leftover config $base/$n.conf" "$log" ||
    fail "no file removal line for $n"
  [ -e "$TIVORAN_SERVICE_STATE/wireguard/$n.routing" ] && fail "$n's routing record is left"
done
for t in "${tables[@]}"; do
  [ -n "$(rules_of "$t")" ] && fail "the rules of table $t are left: $(rules_of "$t")"
done
sc_query office | grep RUNNING >/dev/null || fail "the other program's tunnel was swept"
lab_exec pc ip link show office >/dev/null 2>&1 || fail "the other program's interface is gone"
for f in utun.conf office.conf wgtvr0a1b2c3.conf wgtvrZZZZZZZZ.conf; do
  [ -f "$base/$f" ] || fail "$f was swept"
done
for k in "${keys[@]}"; do
  [ -n "$k" ] && grep -rqF -- "$k" "$log" "$TIVORAN_SERVICE_STATE" && fail "a private key is in a log"
done
lab_daemon_stop

# --- 3. wg.exe: the service's command lines, in a lab namespace
wg_exe=$base/WireGuard/wg.exe
for line in "genkey" "set office listen-port 51898" "show office private-key" "show office" \
  "showconf office" "show --help interfaces" "show office transfer extra"; do
  # shellcheck disable=SC2086
  out=$(in_pc "$wg_exe" $line 2>&1) && fail "wg.exe $line was served: $out"
  [[ "$out" == *"Usage: wg.exe"* ]] || fail "wg.exe $line: no usage text: $out"
done
in_pc "$wg_exe" show office transfer >/dev/null || fail "wg.exe show office transfer was refused"
# Outside the lab (this script's own namespace): refused before wg runs.
out=$("$wg_exe" show interfaces 2>&1) && fail "wg.exe served outside the lab: $out"
[[ "$out" == *"only inside a lab namespace"* ]] || fail "wg.exe outside the lab: $out"

lab_end "tunnel lab test"
