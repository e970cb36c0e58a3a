#!/usr/bin/env bash
# Installs what building, running and testing need on a fresh Debian 12 machine (run as root).
# Only missing packages are installed, so a second run costs a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates
  # service libraries
  libboost1.81-dev libcurl4-openssl-dev libssl-dev libargon2-dev nlohmann-json3-dev libre2-dev
  zlib1g-dev libbrotli-dev libfmt-dev libpaho-mqtt-dev libc-ares-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang-format python3 faketime socat curl procps util-linux
)
# Folders add their own needs in scripts/deps.d/*.list (one package a line, # comments).
for list in scripts/deps.d/*.list; do
  [ -e "$list" ] || continue
  while read -r pkg _; do
    [[ -z "$pkg" || "$pkg" == \#* ]] || packages+=("$pkg")
  done < "$list"
done

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep 'install ok installed' >/dev/null || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -f ui/package.json ]; then
  command -v npm >/dev/null || { export DEBIAN_FRONTEND=noninteractive; apt-get install -y -qq nodejs npm >/dev/null; }
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

# Lab programs with npm packages of their own (the MQTT broker): installed from their lock files.
for pkg in lab/*/package.json; do
  [ -e "$pkg" ] || continue
  dir=$(dirname "$pkg")
  command -v npm >/dev/null || { export DEBIAN_FRONTEND=noninteractive; apt-get install -y -qq nodejs npm >/dev/null; }
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
