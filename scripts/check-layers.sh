#!/usr/bin/env bash
# Fails when an include climbs the layers of the tree:
#   - the kit (service/kit) includes nothing of the folders above it;
#   - a library under service/ (every folder but daemon) includes nothing of the service
#     (service/daemon), its tests included: the service adapts its libraries, never the reverse;
#   - the shipped programs (everything under service/ and src/) are built from no lab code: only
#     their tests (*_test.cpp) may include the lab's fakes, which they run against;
#   - the service and the desktop shell include nothing of each other.
#   scripts/check-layers.sh [TREE]    check TREE (default: this repository)
set -uo pipefail
cd "${1:-$(dirname "$0")/..}" || exit 1

libraries="service/kit service/icmp service/io service/peer-link service/speedtest service/tivoran-discovery service/platform service/wireguard-keys"

under() {  # under PATH FOLDER...
  local p=$1 d
  shift
  for d in "$@"; do [[ $p == "$d"/* ]] && return 0; done
  return 1
}

# Every file of the tree, so that resolving an include starts no process.
declare -A known
while IFS= read -r p; do known[$p]=1; done < <(git ls-files --cached --others --exclude-standard)

# `path` without its "." and ".." segments.
normalize() {
  path=${1#./}
  [[ /$path/ == */./* || /$path/ == */../* ]] || return 0
  local -a out=()
  local seg
  IFS=/ read -ra segs <<<"$1"
  for seg in "${segs[@]}"; do
    case $seg in
      . | '') ;;
      ..) ((${#out[@]})) && unset 'out[${#out[@]}-1]' ;;
      *) out+=("$seg") ;;
    esac
  done
  local IFS=/
  path="${out[*]}"
}

# The file an include names, as the build finds it: beside the includer, then below the include
# roots (the shell's src/ for its files, service/, the top). Sets `target`; empty for a system header.
resolve() {  # resolve INCLUDER NAME
  local from=$1 name=$2 root
  local roots=("${from%/*}")
  [[ $from == src/* ]] && roots+=(src)
  roots+=(service .)
  target=
  for root in "${roots[@]}"; do
    normalize "$root/$name"
    if [ -n "${known[$path]:-}" ]; then
      target=$path
      return
    fi
  done
}

mapfile -t files < <(printf '%s\n' "${!known[@]}" | grep -E '^(service|src)/.*\.(cpp|cc|h|hpp)$')
bad=0
report() {
  echo "layers: $1"
  bad=$((bad + 1))
}
include_re='^([^:]+):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"]'
while IFS= read -r hit; do
  [[ $hit =~ $include_re ]] || continue
  f=${BASH_REMATCH[1]} line=${BASH_REMATCH[2]} name=${BASH_REMATCH[3]}
  resolve "$f" "$name"
  [ -n "$target" ] || continue
  if under "$f" service/kit && under "$target" service && ! under "$target" service/kit; then
    report "$f:$line: the kit includes $target from above it"
  fi
  # shellcheck disable=SC2086
  if under "$f" $libraries && under "$target" service/daemon; then
    report "$f:$line: a library includes the service's $target"
  fi
  if under "$target" lab && [[ $f != *_test.cpp ]]; then
    report "$f:$line: a shipped program's file includes the lab's $target"
  fi
  if { under "$f" src && under "$target" service/daemon; } || { under "$f" service && under "$target" src; }; then
    report "$f:$line: the service and the shell include each other: $target"
  fi
done < <(printf '%s\0' "${files[@]}" | xargs -0 -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' | sort -t: -k1,1 -k2,2n)

if ((bad)); then
  echo "layers: $bad includes climb the layers (scripts/check-layers.sh lists the rules)"
  exit 1
fi
echo "layers: ${#files[@]} files keep to their layers"
