#!/usr/bin/env bash
# Runs scripts/install-deps.sh against stand-ins for dpkg-query, apt-get, sudo and the service
# tools, which record how they were called. Usage: install-deps-test.sh SCRIPT CASE
set -euo pipefail

script=$1
case_name=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
log=$work/calls
mkdir -p "$bin"
: >"$log"

# Only these commands exist for the script: the stand-ins below and a few real tools.
for tool in env grep; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done

stand_in() {
  printf '#!/bin/bash\n%s\n' "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
record='echo "${0##*/} $* [DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}]" >>'"$log"
stand_in dpkg-query 'for p in $MISSING; do [[ " $* " == *" $p"* ]] && exit 1; done
echo "install ok installed"'
stand_in id 'echo "$UID_SEEN"'
# Like the real one, sudo starts its command with a fresh environment.
stand_in sudo "$record"'
exec env -i PATH="$PATH" "$@"'
stand_in apt-get "$record"

uid=1000
missing="cmake nginx-light"
expected_calls=()
expect_notice=yes
case $case_name in
  systemd)
    stand_in systemctl "$record"
    expected_calls=("systemctl disable --now nginx [DEBIAN_FRONTEND=noninteractive]")
    ;;
  nginx-already-there)
    stand_in systemctl "$record"
    missing="cmake"
    expect_notice=no
    ;;
  root-without-systemd)
    uid=0
    # systemctl is there, but no systemd runs.
    stand_in systemctl "$record"'
exit 1'
    stand_in service "$record"
    stand_in update-rc.d "$record"
    expected_calls=("service nginx stop [DEBIAN_FRONTEND=noninteractive]"
      "update-rc.d nginx disable [DEBIAN_FRONTEND=noninteractive]")
    ;;
  no-service-tools)
    expect_notice=no
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

fail() {
  echo "FAIL ($case_name): $*" >&2
  echo "calls:" >&2
  cat "$log" >&2
  exit 1
}

if ! env -i PATH="$bin" MISSING="$missing" UID_SEEN=$uid /bin/bash "$script" 2>"$work/err"; then
  cat "$work/err" >&2
  fail "the script failed"
fi

for command in "apt-get update -qq" "apt-get install -y -qq --no-install-recommends $missing"; do
  grep -qxF "$command [DEBIAN_FRONTEND=noninteractive]" "$log" ||
    fail "no '$command' that sees DEBIAN_FRONTEND=noninteractive"
done
if ((uid != 0)); then
  grep -q '^sudo ' "$log" || fail "apt-get did not run through sudo"
fi
for call in "${expected_calls[@]}"; do
  grep -qxF "$call" "$log" || fail "no call '$call'"
done
if [[ $expect_notice == no ]]; then
  grep -qE '^(systemctl|service|update-rc.d) ' "$log" && fail "the nginx service was touched"
fi

notices=$(grep -v '^install-deps: installing ' "$work/err" | grep -c 'nginx' || true)
if [[ $expect_notice == yes ]]; then
  ((notices == 1)) || fail "expected one line about nginx, got: $(cat "$work/err")"
else
  ((notices == 0)) || fail "expected no line about nginx, got: $(cat "$work/err")"
fi
echo "ok ($case_name)"
