#!/usr/bin/env bash
# The lab comes up with its shape, its DNS and its CA, keeps traffic inside, and leaves nothing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lab="$here/lab.sh"
fail() { echo "FAIL: $*"; bash "$lab" down; exit 1; }
trap 'bash "$lab" down' EXIT

bash "$lab" up || fail "lab did not come up"
run=${TV_LAB_RUN:-$here/run}
for ns in pc lan gw wan; do ip netns list | grep -qw "$ns" || fail "namespace $ns missing"; done

ip netns exec pc bash "$here/assert-in-lab.sh" || fail "pc is not recognised as a lab namespace"
bash "$here/assert-in-lab.sh" 2>/dev/null && fail "the machine's own namespace passed the lab check"

ip netns exec pc ping -c1 -W2 198.19.0.2 >/dev/null || fail "pc cannot reach wan through gw"
ip netns exec pc ping -c1 -W1 192.0.2.1 >/dev/null 2>&1 && fail "pc reached an address outside the lab"

# DNS in gw answers the lab's names and nothing else.
answer=$(ip netns exec pc python3 - <<'PY'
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
echo Q | ip netns exec pc openssl s_client -connect 198.19.0.10:8443 -servername backend.lab.test -verify_return_error \
  -CAfile "$run/ca/ca.pem" >/dev/null 2>&1 || fail "lab certificate does not verify with the lab CA"
echo Q | ip netns exec pc openssl s_client -connect 198.19.0.10:8443 -servername backend.lab.test -verify_return_error \
  -CAfile /etc/ssl/certs/ca-certificates.crt >/dev/null 2>&1 && fail "lab certificate verified without the lab CA"
grep -q "TIVORAN_CA_BUNDLE=$run/ca/ca.pem" "$run/lab.env" || fail "lab environment does not name the lab CA"

bash "$lab" down
trap - EXIT
ip netns list | grep -wE 'pc|lan|gw|wan' && { echo "FAIL: namespaces left behind"; exit 1; }
[ -e "$run" ] && { echo "FAIL: run folder left behind"; exit 1; }
echo "lab test passed"
