#!/usr/bin/env bash
# The lab: a simulated network in namespaces on 198.18.0.0/15, with no route off the machine.
#
#   lab.sh up            create pc, lan (bridge), gw and wan, the test CA, DNS in gw
#   lab.sh down          stop every lab service and remove everything the lab made
#   lab.sh status        list the namespaces and running lab services
#   lab.sh service NAME NS CMD...   start CMD in namespace NS as lab service NAME (pid kept)
#   lab.sh stop NAME     stop lab service NAME by its process id
#   lab.sh exec NS CMD...           run CMD in the lab's namespace NS (pc, lan, gw, wan)
#   lab.sh ns NS         print the real name of the lab's namespace NS
#   lab.sh start FEATURE...|all     start the lab services of features (lab/FEATURE/start.sh)
#
# Features: a folder lab/FEATURE may hold
#   hosts          lines "NAME ADDRESS": DNS names of the lab (198.19.0.x addresses live in wan)
#   lab.env.in     settings added to lab.env (@RUN@ is the state folder)
#   start.sh       run by "lab.sh start FEATURE" with LAB (this script), LAB_DIR, RUN, TV_LAB_ID,
#                  TV_LAB_RUN and TV_BUILD_DIR (the build folder, default build/) in its
#                  environment; it starts its services with "$LAB" service NAME NS CMD...
#
# Shape:  pc (198.18.0.10) --- lan bridge --- gw (198.18.0.1 | 198.19.0.1) --- wan (198.19.0.2 ...)
#
# Several labs can run side by side: TV_LAB_ID names one (letters and digits). The lab's
# namespace NS is "tvlab<ID>-NS" ("tvlab-pc" for the default lab), its state folder is
# TV_LAB_RUN (default lab/run<ID>). Every lab namespace has a marker file in /run/tivoran-lab,
# which assert-in-lab.sh requires.
set -euo pipefail
LAB_DIR=$(cd "$(dirname "$0")" && pwd)
LAB_ID=${TV_LAB_ID:-}
[[ "$LAB_ID" =~ ^[A-Za-z0-9]*$ ]] || { echo "lab: TV_LAB_ID must be letters and digits" >&2; exit 2; }
RUN=${TV_LAB_RUN:-$LAB_DIR/run$LAB_ID}
PREFIX="tvlab$LAB_ID-"
MARKS=/run/tivoran-lab
NAMESPACES=(pc lan gw wan)

ns() { echo "$PREFIX$1"; }

# Host names of the lab's outside services, answered by dnsmasq in gw.
HOSTS=(
  "gateway.lab.test 198.18.0.1"
  "backend.lab.test 198.19.0.10"
  "account.lab.test 198.19.0.11"
  "cloud.lab.test 198.19.0.12"
  "broker.lab.test 198.19.0.13"
  "stun.lab.test 198.19.0.14"
  "fingerprint.lab.test 198.19.0.15"
  "updates.lab.test 198.19.0.16"
  "speed1.lab.test 198.19.0.21"
  "speed2.lab.test 198.19.0.22"
)

for f in "$LAB_DIR"/*/hosts; do
  [ -e "$f" ] || continue
  while read -r h a _; do
    [[ -z "$h" || "$h" == \#* ]] || HOSTS+=("$h $a")
  done <"$f"
done

log() { echo "lab: $*" >&2; }

veth() {  # veth NAME_A NS_A NAME_B NS_B (lab names): made inside the namespaces, so labs never collide
  ip link add "$1" netns "$(ns "$2")" type veth peer name "$3" netns "$(ns "$4")"
  ip -n "$(ns "$2")" link set "$1" up
  ip -n "$(ns "$4")" link set "$3" up
}

addns() {  # addns NAME: a new lab namespace with loopback up and its marker
  ip netns add "$(ns "$1")"
  mkdir -p "$MARKS"
  : >"$MARKS/$(ns "$1")"
  ip -n "$(ns "$1")" link set lo up
}

make_ca() {
  local ca=$RUN/ca
  mkdir -p "$ca"
  chmod 700 "$ca"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tivoran Lab Test CA" \
    -keyout "$ca/ca.key" -out "$ca/ca.pem" 2>/dev/null
  local san="DNS:*.lab.test,DNS:lab.test,DNS:localhost,IP:127.0.0.1"
  for h in "${HOSTS[@]}"; do san="$san,IP:${h#* }"; done
  openssl req -newkey rsa:2048 -nodes -subj "/CN=*.lab.test" -keyout "$ca/server.key" -out "$ca/server.csr" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$san" > "$ca/server.ext"
  openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -days 2 \
    -extfile "$ca/server.ext" -out "$ca/server.pem" 2>/dev/null
  rm -f "$ca/server.csr" "$ca/server.ext"
}

write_env() {
  # Every address setting of the programs, pointed at lab hosts. Loaded into the process
  # environment of what runs in the lab, so it wins over the shipped environment file.
  local f
  for f in "$LAB_DIR/lab.env.in" "$LAB_DIR"/*/lab.env.in; do
    if [ -e "$f" ]; then sed "s|@RUN@|$RUN|g" "$f"; fi
  done >"$RUN/lab.env"
}

start() {  # start FEATURE...|all
  local features=("$@") f
  if [ "${1:-}" = all ]; then
    features=()
    for f in "$LAB_DIR"/*/start.sh; do [ -e "$f" ] && features+=("$(basename "$(dirname "$f")")"); done
  fi
  for f in "${features[@]}"; do
    [ -f "$LAB_DIR/$f/start.sh" ] || { log "no feature $f"; return 1; }
    LAB="$LAB_DIR/lab.sh" LAB_DIR="$LAB_DIR" RUN="$RUN" TV_LAB_ID="$LAB_ID" TV_LAB_RUN="$RUN" \
      TV_BUILD_DIR="${TV_BUILD_DIR:-$(dirname "$LAB_DIR")/build}" bash "$LAB_DIR/$f/start.sh" ||
      { log "feature $f did not start"; return 1; }
  done
}

up() {
  if grep -qw "$(ns gw)" <<<"$(ip netns list)"; then
    log "already up (lab.sh down first)"
    return 1
  fi
  mkdir -p "$RUN/pids" "$RUN/logs"
  echo "$LAB_ID" >"$RUN/id"
  trap 'log "failed; removing what was made"; down' ERR
  for n in "${NAMESPACES[@]}"; do addns "$n"; done
  ip -n "$(ns lan)" link add tvbr0 type bridge
  ip -n "$(ns lan)" link set tvbr0 up
  veth tvpc0 pc tvlan-pc lan
  veth tvgw0 gw tvlan-gw lan
  ip -n "$(ns lan)" link set tvlan-pc master tvbr0
  ip -n "$(ns lan)" link set tvlan-gw master tvbr0
  veth tvgw1 gw tvwan0 wan
  ip -n "$(ns pc)" addr add 198.18.0.10/24 dev tvpc0
  ip -n "$(ns gw)" addr add 198.18.0.1/24 dev tvgw0
  ip -n "$(ns gw)" addr add 198.19.0.1/24 dev tvgw1
  ip -n "$(ns wan)" addr add 198.19.0.2/24 dev tvwan0
  for h in "${HOSTS[@]}"; do
    addr=${h#* }
    case $addr in 198.19.0.*) ip -n "$(ns wan)" addr add "$addr/32" dev tvwan0 ;; esac
  done
  ip -n "$(ns pc)" route add default via 198.18.0.1
  ip -n "$(ns wan)" route add 198.18.0.0/24 via 198.19.0.1
  ip netns exec "$(ns gw)" sysctl -qw net.ipv4.ip_forward=1
  make_ca
  write_env
  local conf=$RUN/dnsmasq.conf
  {
    echo "no-resolv"
    echo "no-hosts"
    echo "listen-address=198.18.0.1"
    echo "bind-interfaces"
    echo "local=/lab.test/"
    for h in "${HOSTS[@]}"; do echo "address=/${h% *}/${h#* }"; done
  } > "$conf"
  service dns gw dnsmasq --keep-in-foreground --conf-file="$conf" --pid-file=
  echo "nameserver 198.18.0.1" > "$RUN/resolv.conf"
  # `ip netns exec` puts this file in place of /etc/resolv.conf: pc asks gw's DNS.
  mkdir -p "/etc/netns/$(ns pc)"
  cp "$RUN/resolv.conf" "/etc/netns/$(ns pc)/resolv.conf"
  trap - ERR
  log "up: $(ns pc) 198.18.0.10, $(ns gw) 198.18.0.1/198.19.0.1, $(ns wan) 198.19.0.2; environment in $RUN/lab.env"
}

service() {  # service NAME NS CMD...
  local name=$1 ns=$2
  shift 2
  mkdir -p "$RUN/pids" "$RUN/logs"
  ip netns exec "$(ns "$ns")" "$@" >"$RUN/logs/$name.log" 2>&1 &
  echo $! > "$RUN/pids/$name.pid"
}

stop() {
  local pidfile=$RUN/pids/$1.pid
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  if kill "$pid" 2>/dev/null; then
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

down() {
  set +e
  if [ -d "$RUN/pids" ]; then
    for f in "$RUN"/pids/*.pid; do
      [ -e "$f" ] && stop "$(basename "$f" .pid)"
    done
  fi
  # Anything else still running inside a namespace of this lab goes too, and the namespaces.
  local n
  for n in $(ip netns list | awk '{print $1}' | grep -F -- "$PREFIX"); do
    [ "${n#"$PREFIX"}" != "$n" ] || continue
    for pid in $(ip netns pids "$n" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    ip netns del "$n" 2>/dev/null
    rm -f "$MARKS/$n"
    rm -rf "/etc/netns/$n"
  done
  rm -rf "$RUN"
  set -e
}

status() {
  ip netns list | awk '{print $1}' | grep -F -- "$PREFIX" || echo "lab is down"
  [ -d "$RUN/pids" ] && for f in "$RUN"/pids/*.pid; do [ -e "$f" ] && echo "$(basename "$f" .pid) $(cat "$f")"; done
  return 0
}

cmd=${1:-}
shift || true
case $cmd in
  up) up ;;
  down) down ;;
  status) status ;;
  service) service "$@" ;;
  stop) stop "$@" ;;
  exec) n=$1; shift; exec ip netns exec "$(ns "$n")" "$@" ;;
  ns) ns "$1" ;;
  addns) addns "$1" ;;
  start) start "$@" ;;
  *) echo "usage: lab.sh up|down|status|service NAME NS CMD...|stop NAME|exec NS CMD...|ns NS|addns NS|start FEATURE...|all" >&2; exit 2 ;;
esac
