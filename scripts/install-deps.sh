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
  libpng-dev libjpeg62-turbo-dev libasio-dev
  xz-utils lzma-alone nginx-light curl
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
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
