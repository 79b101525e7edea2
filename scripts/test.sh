#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test against a fresh,
# in-memory development MongoDB server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
BUILD_DIR="$build" "$root/scripts/build.sh"

devmongo_pid=""
cleanup() { [ -n "$devmongo_pid" ] && kill "$devmongo_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -x "$build/tools/devmongo/devmongo" ]; then
  portfile="$(mktemp)"
  "$build/tools/devmongo/devmongo" --inMemory --port 0 --portFile "$portfile" >"$build/devmongo-test.log" 2>&1 &
  devmongo_pid=$!
  for _ in $(seq 1 100); do [ -s "$portfile" ] && break; sleep 0.1; done
  if [ ! -s "$portfile" ]; then echo "devmongo did not start" >&2; cat "$build/devmongo-test.log" >&2; exit 1; fi
  export DEVMONGO_URI="mongodb://127.0.0.1:$(cat "$portfile")"
  rm -f "$portfile"
  echo "devmongo at $DEVMONGO_URI"
fi

cd "$build"
ctest --output-on-failure -j"${TEST_JOBS:-$(nproc)}" "$@"
