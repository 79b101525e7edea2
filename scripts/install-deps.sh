#!/usr/bin/env bash
# Installs the Debian packages that are missing.
#   install-deps.sh            everything: the service, the tests and the benchmarks (test.sh)
#   install-deps.sh --service  only what building and running the service and devmongo needs (run.sh)
# Idempotent: asks apt only for what is missing, and runs `apt-get update` only then.
set -euo pipefail

SERVICE_PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libmongoc-dev libbson-dev
  libzip-dev
  libpugixml-dev libre2-dev
  libcurl4-openssl-dev libssl-dev
  libstb-dev uuid-dev
  libgoogle-perftools-dev
)
TEST_PACKAGES=(
  git clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev zipcmp zip unzip
  curl python3 wrk
  libreoffice-calc-nogui
  chromium
)

case "${1:-}" in
  --service) PACKAGES=("${SERVICE_PACKAGES[@]}") ;;
  "") PACKAGES=("${SERVICE_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--service]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

# npm installs the playground's GraphQL IDE and the browser test's driver. Node.js may come
# from elsewhere than Debian (with npm inside); Debian's npm is installed only without one.
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
