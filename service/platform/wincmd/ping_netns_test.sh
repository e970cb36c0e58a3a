#!/usr/bin/env bash
# The ping stand-in sends real echo requests: run it in a private network namespace of its own
# (loopback and one veth pair, nothing leaves the machine) and check Windows' report of a reply,
# a time-out and a failed send.
#   ping_netns_test.sh WINCMD_FOLDER
set -uo pipefail
dir=$1
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root for a network namespace"; exit 77; }
exec unshare --net bash -s "$dir" <<'INNER'
set -uo pipefail
dir=$1
status=0
ok() { echo "ok - $1"; }
fail() { echo "not ok - $1"; status=1; }
# A fresh namespace: only what this script adds, and no default route.
ip route show default | grep -q . && { echo "not ok - namespace has a default route"; exit 1; }
ip link set lo up
ip link add tvp0 type veth peer name tvp1
ip addr add 198.18.250.1/24 dev tvp0
ip link set tvp0 up
ip link set tvp1 up

out=$("$dir/ping" -n 1 127.0.0.1); rc=$?
[ $rc = 0 ] && printf '%s' "$out" | grep -q $'^Reply from 127.0.0.1: bytes=32 time[<=][0-9]*ms TTL=64 \r$' &&
  printf '%s' "$out" | grep -q $'^    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r$' &&
  ok "reply from loopback" || { fail "reply from loopback (rc $rc)"; printf '%s\n' "$out"; }

# The pages read the time with "[\s=](\d+)\s*ms" and the loss with "\((\d+)%".
printf '%s' "$out" | grep -qP '[\s=](\d+)\s*ms' && printf '%s' "$out" | grep -qP '\((\d+)%' &&
  ok "the pages' patterns find time and loss" || fail "patterns"

out=$("$dir/ping" -n 1 ::1); rc=$?
[ $rc = 0 ] && printf '%s' "$out" | grep -q $'^Reply from ::1: time[<=][0-9]*ms \r$' &&
  ok "IPv6 reply" || { fail "IPv6 reply (rc $rc)"; printf '%s\n' "$out"; }

# No host answers on the veth's subnet: Windows waits 4 s and reports a time-out.
out=$("$dir/ping" -n 1 198.18.250.2); rc=$?
[ $rc = 1 ] && printf '%s' "$out" | grep -q $'^Request timed out.\r$' &&
  printf '%s' "$out" | grep -q $'Lost = 1 (100% loss),\r$' &&
  ok "time-out" || { fail "time-out (rc $rc)"; printf '%s\n' "$out"; }

# No route at all: the send fails.
out=$("$dir/ping" -n 1 198.19.9.9); rc=$?
[ $rc = 1 ] && printf '%s' "$out" | grep -q 'PING: transmit failed. General failure.' &&
  ok "no route" || { fail "no route (rc $rc)"; printf '%s\n' "$out"; }

# A target the scope's validator would refuse never reaches ping; the stand-in knows only
# "-n 1 TARGET".
out=$("$dir/ping" -t 127.0.0.1 2>&1); rc=$?
[ $rc = 1 ] && ok "other command lines are refused" || fail "other command lines (rc $rc)"
exit $status
INNER
