#!/usr/bin/env bash
# Shared by the VPN lab test and its benchmark: a lab with the fake cloud, the broker, coturn
# (lab/peerlink) and the console simulator behind its NAT (lab/console), the daemon in pc with
# the VPN's settings, a stand-in desktop application, a "connection_statistics" reader, and
# helpers that look for tunnels left behind. Source it with the daemon's path as $1.
#
# The daemon and the stand-in desktop application ("tivoran-desktop") run with a process table of
# their own, so that shells of other tests on this machine do not count as the application.
daemon=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(dirname "$daemon")
export TV_BUILD_DIR=${TV_BUILD_DIR:-$src/build}
wincmd=$build/wincmd
if [ ! -x "$wincmd/sc" ] || [ ! -x "$wincmd/powershell" ] || [ ! -x "$build/WireGuard/wireguard.exe" ]; then
  echo "SKIP: no Windows-command and WireGuard stand-ins beside the daemon"
  exit 77
fi
for tool in wireguard-go wg iperf3 turnserver nsenter; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps.sh)"; exit 77; }
done
source "$src/lab/testlib.sh"
lab_begin

invitation=6a1f9e2c-3b4d-4e5f-8a7b-9c0d1e2f3a4b
console_secret=lab-console-secret-1
on_body="{\"InvitationSecret\":\"$invitation\"}"
export TIVORAN_SERVICE_STATE=$tmp/services
ln -s "$build/WireGuard" "$base/WireGuard"
# pc with its Wi-Fi link up, as in the whole lab: two interfaces, two ways out.
ACCOUNT_ARGS="--access acc --refresh ref" lab_start account broker cloud peerlink console wifi
for n in vcon vhost; do
  lab_exec "$n" bash "$src/lab/assert-in-lab.sh" || die "$n is not a lab namespace"
done
lab_service iperf vhost iperf3 -s -B 198.18.31.10

# --- a process table of the daemon's and the application's own: a holder as its first process
child_of() { awk '{print $1}' "/proc/$1/task/$1/children" 2>/dev/null; }
lab_service pidns pc unshare --pid --fork --mount-proc bash -c 'while :; do sleep 1; done'
holder=""
for _ in $(seq 50); do
  holder=$(child_of "$(cat "$run/pids/pidns.pid")")
  [ -n "$holder" ] && break
  sleep 0.1
done
[ -n "$holder" ] || die "no process table of our own"
lab_daemon_wrap=(nsenter -t "$holder" -p -m --)
cp /bin/sleep "$tmp/tivoran-desktop"
app_start() {
  lab_service app pc nsenter -t "$holder" -p -m -- "$tmp/tivoran-desktop" 100000
  for _ in $(seq 50); do
    app=$(child_of "$(cat "$run/pids/app.pid")")
    [ -n "$app" ] && [ "$(cat "/proc/$app/comm" 2>/dev/null)" = tivoran-desktop ] && return 0
    sleep 0.1
  done
  die "the stand-in application did not start"
}
app_start

# Shorter than the shipped limits (lab.env): a console too slow is found out in 10 s, a gone
# application in 2.
settings=(TIVORAN_SERVICE_STATE="$TIVORAN_SERVICE_STATE" SERVICE_WAYSPAN_ON_TIMEOUT=10000
  APP_RUNNING_CHECK_SECONDS=2)
daemon_start() {
  lab_daemon_start "$daemon" "${settings[@]}"
  daemon_pid=$(child_of "$(cat "$run/pids/daemon.pid")")
  lab_service frames pc /usr/bin/python3 "$src/tests/speedtest/ws_frames.py" "ws://127.0.0.1:$port/ws" \
    "$token" "$tmp/frames"
  lab_wait_log frames connected || die "no WebSocket client: $(cat "$run/logs/frames.log")"
}
: >"$tmp/frames"
daemon_start
log=$base/tivoran-desktop.log
[ -n "${VPN_LAB_LOGS:-}" ] && lab_on_exit "mkdir -p $VPN_LAB_LOGS; cp -r $log $run/logs $tmp/frames $VPN_LAB_LOGS/"

# In the daemon's process table: the service stand-in records process ids as the daemon sees them.
in_pc() { lab_exec pc nsenter -t "$holder" -p -m -- env PATH="$wincmd:$PATH" "$@"; }
control() { printf '%s\n' "$1" >"$run/console/control"; }
# The tunnels of this service: services, interfaces and files.
tunnels() {
  in_pc powershell -NoProfile -Command "Get-Service -Name 'WireGuardTunnel\$*' -ErrorAction SilentlyContinue | Select-Object -ExpandProperty Name" 2>/dev/null | grep -o 'wgtvr[0-9a-f]*'
  lab_exec pc ip -o link show | grep -o 'wgtvr[0-9a-f]*'
  ls "$base" | grep -o '^wgtvr[0-9a-f]*\.conf'
}
# no_tunnel WHAT [SECONDS]: nothing of a tunnel is left, waiting at most SECONDS.
no_tunnel() {
  local left
  for _ in $(seq $((${2:-0} * 10 + 1))); do
    left=$(tunnels)
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  fail "$1: a tunnel is left: $left"
}

# vpn_signin_and_add: signs in and adds the lab's console by invitation.
vpn_signin_and_add() {
  lab_api POST /sso/auth '{"accessToken":"acc","refreshToken":"ref","expiresIn":3600}'
  [ "$status" = 200 ] || die "sign-in: $status $body"
  lab_api POST /wayspan/consoles/add "{\"InvitationSecret\":\"$invitation\"}"
  [ "$status" = 200 ] && [[ "$body" == *'"name":"Lab Console"'* ]] || die "add: $status $body"
}

# relay_case on|off: the VPN's relay case, or back to the plain one. On: pc behind a
# port-randomising NAT in gw, the console's NAT port-randomising too, and the console given the
# TURN server (the service never is): no direct path gets through, only the console's relay.
relay_case() {
  local gw
  gw=$(bash "$lab" ns gw)
  if [ "$1" = on ]; then
    ip netns exec "$gw" nft -f - <<'NFT' || die "relay case: no NAT in gw"
table ip tvvpnrelay {
  chain post {
    type nat hook postrouting priority srcnat; policy accept;
    ip saddr 198.18.0.0/23 oifname "tvgw1" masquerade random
  }
  chain forward {
    type filter hook forward priority filter; policy accept;
    iifname "tvgw1" ip daddr 198.18.0.0/23 ct state new drop
  }
}
NFT
    bash "$src/lab/peerlink/nat.sh" console random || die "relay case: the console's NAT"
    lab_stop console
    CONSOLE_ARGS="--ice $(tr -d '\n ' <"$run/peerlink/ice.json")" lab_start console
  else
    ip netns exec "$gw" nft delete table ip tvvpnrelay 2>/dev/null
    bash "$src/lab/peerlink/nat.sh" console easy || die "relay case: the console's NAT"
    lab_stop console
    lab_start console
  fi
}
