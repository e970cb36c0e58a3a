#!/usr/bin/env bash
# Shared by the peer-link lab tests and the benchmark; source it after lab/testlib.sh and
# lab_begin, then `lab_start peerlink`. Needs $peer (the peerlink_peer program).
#
#   pl_pair NAME NS_A ROLE_A NS_B ROLE_B [ARG...]   both sides at once, ARG for both (then the
#                                                 array pl_b_args for side B alone); outputs in
#                                                 $tmp/NAME-A.out and -B.out, candidates in .cand
#   pl_elected FILE          "MS TURN LOCAL REMOTE" of the elected line, or nothing
#   pl_candidate FILE TYPE   the address of the first candidate of that type in a .cand file

pl_ice=$run/peerlink/ice.json
pl_ice_stun=$run/peerlink/ice-stun.json
pl_b_args=()

pl_pair() {
  local name=$1 nsa=$2 rolea=$3 nsb=$4 roleb=$5
  shift 5
  rm -f "$tmp/$name"-*
  PEERLINK_SESSION_SECRET=$(openssl rand -base64 16)
  export PEERLINK_SESSION_SECRET
  lab_exec "$nsa" "$peer" --name A --role "$rolea" --out "$tmp/$name-A.cand" \
    --in "$tmp/$name-B.cand" --proxy-port 40001 "$@" >"$tmp/$name-A.out" 2>"$tmp/$name-A.err" &
  local pa=$!
  lab_exec "$nsb" "$peer" --name B --role "$roleb" --out "$tmp/$name-B.cand" \
    --in "$tmp/$name-A.cand" --proxy-port 40002 "$@" "${pl_b_args[@]}" >"$tmp/$name-B.out" \
    2>"$tmp/$name-B.err"
  local rb=$?
  wait "$pa"
  local ra=$?
  [ "$ra" -eq 0 ] || fail "$name: side A ended with $ra: $(tail -n 3 "$tmp/$name-A.err")"
  [ "$rb" -eq 0 ] || fail "$name: side B ended with $rb: $(tail -n 3 "$tmp/$name-B.err")"
}

pl_elected() {
  sed -nE 's/^elected ([0-9]+) turn=([01]) ([^ ]+) - ([^ ]+) .*/\1 \2 \3 \4/p' "$1"
}

pl_candidate() {
  python3 -c 'import json,sys
for c in json.load(open(sys.argv[1])):
    if c["type"] == sys.argv[2]:
        print(c["addr"]); break' "$1" "$2"
}
