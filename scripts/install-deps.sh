#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libluajit-5.1-dev
  libsqlite3-dev zlib1g-dev liblzma-dev
  libpugixml-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev
  libfmt-dev libcli11-dev libtomlplusplus-dev libcpp-httplib-dev
  libprotobuf-dev protobuf-compiler
  libpng-dev libjpeg62-turbo-dev libasio-dev libbullet-dev
  xz-utils lzma-alone nginx-light curl
  libcairo2-dev libpango1.0-dev fonts-wqy-microhei libsdl2-dev xvfb xauth xdotool
  clang-format clang-tidy
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
# sudo resets the environment, so the front end is set on its command line.
as_root=(env DEBIAN_FRONTEND=noninteractive)
if [[ $(id -u) -ne 0 ]]; then
  as_root=(sudo "${as_root[@]}")
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

# Installing nginx starts a system-wide web server on port 80; the tests start their own nginx
# on free loopback ports, so a server this script brought in is stopped and disabled. Without
# systemd running, the init script's tools do it; with neither there is nothing to stop.
stop_system_nginx() {
  if command -v systemctl >/dev/null && "${as_root[@]}" systemctl disable --now nginx \
    >/dev/null 2>&1; then
    return 0
  fi
  command -v service >/dev/null || return 1
  "${as_root[@]}" service nginx stop >/dev/null 2>&1 || true
  if command -v update-rc.d >/dev/null; then
    "${as_root[@]}" update-rc.d nginx disable >/dev/null 2>&1 || true
  fi
}

if [[ " ${missing[*]} " == *" nginx-light "* ]] && stop_system_nginx; then
  echo "install-deps: stopped and disabled the nginx service that nginx-light started" \
    "(the tests run their own nginx)" >&2
fi
