#!/usr/bin/env bash
# Runs the layering check over a small tree: every include that climbs is named with its file and
# line, and nothing else is; then the tree without them passes.
#   check_layers_test.sh path/to/check-layers.sh
set -uo pipefail
check=$1
tree=$(mktemp -d /tmp/tv-layers.XXXXXX)
trap 'rm -rf "$tree"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

add() {  # add PATH LINE...
  mkdir -p "$tree/$(dirname "$1")"
  local path=$1
  shift
  printf '%s\n' "$@" >"$tree/$path"
}
add service/daemon/logger/log.h '#pragma once'
add service/daemon/api/api.cpp '#include "daemon/logger/log.h"' '#include "kit/json.h"'
add service/kit/json.h '#pragma once' '#include <string>'
add service/kit/testing/fake.h '#include "kit/json.h"'
add service/io/command.h '#pragma once'
add lab/fake/fake.h '#pragma once'
add src/platform/wlan.h '#include "platform/wifi/world.h"'
add service/platform/wifi/world.h '#include "kit/json.h"'
# What climbs, one a rule:
add service/kit/strings.h '#pragma once' '#include "io/command.h"'
add service/peer-link/logger/adapter.cpp '#include <vector>' '  #  include "../../daemon/logger/log.h"'
add service/peer-link/logger/log_test.cpp '#include "daemon/logger/log.h"'
add service/platform/wincmd/stand_in.h '#include <lab/fake/fake.h>'
add service/speedtest/bench.cpp '#include "lab/fake/fake.h"'
add src/shell/app.cpp '#include "daemon/logger/log.h"'
add service/daemon/api/hook.cpp '#include "src/platform/wlan.h"'
# What may stay: a test that runs against the lab's fake, the service's own includes.
add service/speedtest/client_test.cpp '#include "lab/fake/fake.h"'
add service/daemon/api/api_test.cpp '#include "lab/fake/fake.h"' '#include "daemon/logger/log.h"'
git -C "$tree" init -q && git -C "$tree" add -A || fail "git init"

out=$(bash "$check" "$tree")
[ $? -ne 0 ] || fail "a tree with climbing includes passed: $out"
want=(
  "service/kit/strings.h:2: the kit includes service/io/command.h from above it"
  "service/peer-link/logger/adapter.cpp:2: a library includes the service's service/daemon/logger/log.h"
  "service/peer-link/logger/log_test.cpp:1: a library includes the service's service/daemon/logger/log.h"
  "service/platform/wincmd/stand_in.h:1: a shipped program's file includes the lab's lab/fake/fake.h"
  "service/speedtest/bench.cpp:1: a shipped program's file includes the lab's lab/fake/fake.h"
  "src/shell/app.cpp:1: the service and the shell include each other: service/daemon/logger/log.h"
  "service/daemon/api/hook.cpp:1: the service and the shell include each other: src/platform/wlan.h"
)
for w in "${want[@]}"; do
  grep -qxF "layers: $w" <<<"$out" || fail "not reported: $w"$'\n'"$out"
done
[ "$(grep -c '^layers: .*:[0-9]*: ' <<<"$out")" -eq ${#want[@]} ] || fail "more than the climbing includes:"$'\n'"$out"

git -C "$tree" rm -qf service/kit/strings.h service/peer-link/logger/adapter.cpp \
  service/peer-link/logger/log_test.cpp service/platform/wincmd/stand_in.h service/speedtest/bench.cpp \
  src/shell/app.cpp service/daemon/api/hook.cpp || fail "git rm"
out=$(bash "$check" "$tree") || fail "the tree without them failed: $out"
echo "PASS"
