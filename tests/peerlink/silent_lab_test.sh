#!/usr/bin/env bash
# A peer whose other side never answers: with TURN given it allocates, checks the other side's
# addresses in vain and reports no path when its caller's time limit ends; then it leaves no
# socket and no task, and no allocation on the server: the release reaches coturn at once (it
# deletes the allocation a moment later, instead of after its 600 s lifetime), and coturn allows
# one allocation per user here, so each next run gets its relayed address only if the last one
# was released.
# Usage: silent_lab_test.sh path/to/peerlink_peer
set -uo pipefail
peer=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
source "$src/lab/testlib.sh"
lab_begin
COTURN_ARGS="--user-quota=1" lab_start peerlink
source "$src/lab/peerlink/peerlib.sh"

# The other side's candidates point where nothing answers.
printf '[{"type":"iface","addr":"198.18.20.10:9"},{"type":"reflex","addr":"198.19.20.2:9"}]' >"$tmp/silent.cand"
export PEERLINK_SESSION_SECRET=$(openssl rand -base64 16)
limit=4000
runs=0
for role in slave master slave; do
  runs=$((runs + 1))
  start=$(date +%s%N)
  lab_exec pla "$peer" --name lonely --role "$role" --ice "$pl_ice" --proxy-port 40001 \
    --out "$tmp/$role.cand" --in "$tmp/silent.cand" --timeout-ms $limit >"$tmp/$role.out" 2>"$tmp/$role.err"
  rc=$?
  took=$((($(date +%s%N) - start) / 1000000))
  [ $rc -eq 0 ] || fail "$role: ended with $rc: $(tail -n 3 "$tmp/$role.err")"
  grep -qx 'candidates 3 done=true' "$tmp/$role.out" ||
    fail "$role: no relayed address (the last allocation was not released?): $(grep -E 'candidates|TURN' "$tmp/$role.out")"
  failed=$(sed -nE 's/^failed ([0-9]+)$/\1/p' "$tmp/$role.out")
  [ -n "$failed" ] || fail "$role: did not report failure: $(grep -E '^(elected|failed)' "$tmp/$role.out")"
  [ -n "$failed" ] && [ "$failed" -ge $limit ] && [ "$failed" -lt $((limit + 3000)) ] ||
    fail "$role: failure reported after ${failed:-?} ms, the limit is $limit ms"
  [ $took -lt $((limit + 5000)) ] || fail "$role: took $took ms to end"
  grep -qx 'clean fds=ok tasks=ok' "$tmp/$role.out" || fail "$role: $(grep '^clean' "$tmp/$role.out")"
  for ((i = 0; i < 50; i++)); do
    [ "$(grep -c 'delete: realm=<lab.test>, username=<peerlink>' "$run/logs/turnserver.log")" -ge $runs ] && break
    sleep 0.1
  done
  [ $i -lt 50 ] || fail "$role: coturn still holds the allocation: $(grep -E 'lifetime|REFRESH' "$run/logs/turnserver.log" | tail -n 3)"
done

lab_end "peer-link silent side"
