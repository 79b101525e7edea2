#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: asks apt only for what is missing, and runs `apt-get update` only then.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config git
  clang libclang-rt-dev
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libmongoc-dev libbson-dev
  libzip-dev zlib1g-dev zipcmp zip unzip
  libpugixml-dev libre2-dev
  libcurl4-openssl-dev libssl-dev
  libstb-dev uuid-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl python3 wrk
  libreoffice-calc-nogui
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
