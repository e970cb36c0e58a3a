#!/usr/bin/env bash
# The lab comes up with its shape, its DNS and its CA, keeps traffic inside, and leaves nothing;
# two labs run side by side without touching each other.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lab="$here/lab.sh"
export TV_LAB_ID=u$$
other=v$$
scratch=$(mktemp -d)
export TV_LAB_RUN=$scratch/one
down_all() {
  bash "$lab" down
  TV_LAB_ID=$other TV_LAB_RUN=$scratch/two bash "$lab" down
  rm -rf "$scratch"
}
fail() { echo "FAIL: $*"; down_all; exit 1; }
trap down_all EXIT
in_ns() { local n=$1; shift; ip netns exec "$(bash "$lab" ns "$n")" "$@"; }

bash "$lab" up || fail "lab did not come up"
TV_LAB_ID=$other TV_LAB_RUN=$scratch/two bash "$lab" up || fail "a second lab did not come up beside the first"
run=$TV_LAB_RUN
for n in pc lan gw wan; do grep -qw "tvlab$TV_LAB_ID-$n" <<<"$(ip netns list)" || fail "namespace $n missing"; done

in_ns pc bash "$here/assert-in-lab.sh" || fail "pc is not recognised as a lab namespace"
bash "$here/assert-in-lab.sh" 2>/dev/null && fail "the machine's own namespace passed the lab check"
ip netns add "tvlab$$x-pc"
ip netns exec "tvlab$$x-pc" bash "$here/assert-in-lab.sh" 2>/dev/null && { ip netns del "tvlab$$x-pc"; fail "an unmarked namespace passed the lab check"; }
ip netns del "tvlab$$x-pc"

in_ns pc ping -c1 -W2 198.19.0.2 >/dev/null || fail "pc cannot reach wan through gw"
in_ns pc ping -c1 -W1 192.0.2.1 >/dev/null 2>&1 && fail "pc reached an address outside the lab"

# DNS in gw answers the lab's names and nothing else.
answer=$(in_ns pc python3 - <<'PY'
import socket
def ask(name):
    q = b'\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00' + b''.join(bytes([len(p)]) + p.encode() for p in name.split('.')) + b'\x00\x00\x01\x00\x01'
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(2); s.sendto(q, ('198.18.0.1', 53))
    r = s.recv(512)
    return socket.inet_ntoa(r[-4:]) if r[7] else 'none'
print(ask('backend.lab.test'), ask('example.com'))
PY
)
[ "$answer" = "198.19.0.10 none" ] || fail "DNS answered '$answer'"

# A server in wan with the lab certificate verifies against the lab CA only.
bash "$lab" service tls wan openssl s_server -quiet -accept 198.19.0.10:8443 -cert "$run/ca/server.pem" -key "$run/ca/server.key" -www
sleep 0.5
echo Q | in_ns pc openssl s_client -connect 198.19.0.10:8443 -servername backend.lab.test -verify_return_error \
  -CAfile "$run/ca/ca.pem" >/dev/null 2>&1 || fail "lab certificate does not verify with the lab CA"
echo Q | in_ns pc openssl s_client -connect 198.19.0.10:8443 -servername backend.lab.test -verify_return_error \
  -CAfile /etc/ssl/certs/ca-certificates.crt >/dev/null 2>&1 && fail "lab certificate verified without the lab CA"
grep -q "TIVORAN_CA_BUNDLE=$run/ca/ca.pem" "$run/lab.env" || fail "lab environment does not name the lab CA"
# The other lab's wan is a world of its own: the server above is not there.
echo Q | ip netns exec "tvlab$other-pc" openssl s_client -connect 198.19.0.10:8443 >/dev/null 2>&1 \
  && fail "the second lab reached a server of the first"

bash "$lab" down
grep -q "tvlab$TV_LAB_ID-" <<<"$(ip netns list)" && fail "namespaces left behind"
[ -e "$run" ] && fail "run folder left behind"
grep -q "tvlab$TV_LAB_ID-" <<<"$(ls /run/tivoran-lab 2>/dev/null)" && fail "lab markers left behind"
grep -q "tvlab$other-pc" <<<"$(ip netns list)" || fail "taking one lab down removed the other"
echo "lab test passed"
