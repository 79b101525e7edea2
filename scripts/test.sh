#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test against a fresh,
# in-memory development MongoDB server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
. "$root/scripts/devmongo.sh"
BUILD_DIR="$build" "$root/scripts/build.sh"

devmongo_pid=""
cleanup() { [ -n "$devmongo_pid" ] && kill "$devmongo_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -x "$build/tools/devmongo/devmongo" ]; then
  : >"$build/devmongo-test.log"
  start_devmongo "$build" "$build/devmongo-test.log" --inMemory --port 0
  export DEVMONGO_URI="mongodb://127.0.0.1:$devmongo_port"
  echo "devmongo at $DEVMONGO_URI"
fi

cd "$build"
ctest --output-on-failure -j"${TEST_JOBS:-$(nproc)}" "$@"
