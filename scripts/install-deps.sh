#!/usr/bin/env bash
# Installs the Debian packages that are missing.
#   install-deps.sh            everything: the service, the tests and the benchmarks (test.sh)
#   install-deps.sh --service [NOTE]
#                              only what building and running the service and devmongo needs
#                              (run.sh); NOTE: a file recording that npm could not be installed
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
  curl jq python3 wrk
  libreoffice-calc-nogui
  python3-openpyxl
  chromium
)

npm_note=""
case "${1:-}" in
  --service) PACKAGES=("${SERVICE_PACKAGES[@]}"); npm_note="${2:-}" ;;
  "") PACKAGES=("${SERVICE_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--service [NOTE]]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

# npm installs the playground's GraphQL IDE and the browser test's driver. Node.js may come
# from elsewhere than Debian (with npm inside); Debian's npm is installed only without one. The
# service needs none of it (without the IDE it serves its plain playground page), so for
# --service npm is installed when apt can, and its absence stops nothing. Where apt cannot (no
# Debian mirror, held packages), `apt-get update` takes seconds to fail the same way each time:
# a failure is recorded in NOTE, and while it is there npm is not tried again; npm installed by
# other means clears it.
wanted=()
if command -v npm >/dev/null; then
  if [ -n "$npm_note" ]; then rm -f -- "$npm_note"; fi
elif [ "${1:-}" != --service ]; then
  missing+=(npm)
elif [ -z "$npm_note" ] || [ ! -e "$npm_note" ]; then
  wanted+=(npm)
fi

if [ ${#missing[@]} -eq 0 ] && [ ${#wanted[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
updated=""
apt_install() {
  echo "installing: $*" >&2
  [ -n "$updated" ] || $SUDO apt-get update -qq || return 1
  updated=1
  $SUDO apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
if [ ${#missing[@]} -gt 0 ]; then apt_install "${missing[@]}"; fi
if [ ${#wanted[@]} -gt 0 ] && ! apt_install "${wanted[@]}"; then
  echo "install-deps: npm could not be installed, so the playground will be the plain page instead" \
    "of the GraphQL IDE${npm_note:+; not tried again while $npm_note is there}" >&2
  if [ -n "$npm_note" ]; then mkdir -p -- "$(dirname -- "$npm_note")" && : >"$npm_note"; fi
fi
