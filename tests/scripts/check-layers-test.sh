#!/usr/bin/env bash
# scripts/check-layers against small trees: each case writes one include and expects the
# check's verdict and, on failure, the line it names.
set -uo pipefail
check=${1:?usage: check-layers-test.sh PATH-TO-check-layers}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case NAME EXPECTED-EXIT EXPECTED-OUTPUT-PATTERN FILE INCLUDE [EXCEPTION-LINE]
case_() {
  local name=$1 want=$2 pattern=$3 file=$4 include=$5 exception=${6:-}
  local tree="$work/$name"
  mkdir -p "$tree/$(dirname "$file")" "$tree/scripts"
  printf '#pragma once\n\n#include "%s"\n' "$include" >"$tree/$file"
  [[ -n $exception ]] && printf '%s\n' "$exception" >"$tree/scripts/layers-exceptions.txt"
  local out rc
  out=$("$check" "$tree" 2>&1); rc=$?
  if [[ $rc -ne $want ]] || ! grep -qE -- "$pattern" <<<"$out"; then
    printf 'FAIL %s: exit %s (wanted %s), output:\n%s\n' "$name" "$rc" "$want" "$out"
    failures=$((failures + 1))
  fi
}

case_ downward      0 '^$' src/boot/A.h "log/LogCenter.h"
case_ same-module   0 '^$' src/log/A.h "log/LogTrace.h"
case_ upward        1 '^src/log/A.h:3: log may not include boot \("boot/Bootstrap.h"\)$' \
  src/log/A.h "boot/Bootstrap.h"
case_ sideways      1 'net may not include sdk' src/net/A.cpp "sdk/SDK.h"
case_ platform-up   1 'platform/engine may not include script' src/platform/engine/A.h "script/Helper.h"
case_ platform-dag  1 'platform/engine may not include platform/lua' \
  src/platform/engine/A.h "platform/lua/State.h"
case_ app-anything  0 '^$' app/A.cpp "boot/Bootstrap.h"
case_ excepted      0 '^$' src/log/A.h "boot/Bootstrap.h" "log -> boot"
case_ stale         1 '"net -> boot" is no longer needed' src/log/A.h "log/LogTrace.h" "net -> boot"

if ((failures)); then echo "check-layers: $failures case(s) failed"; exit 1; fi
echo "check-layers: all cases passed"
