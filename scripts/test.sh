#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test against a fresh,
# in-memory development MongoDB server; then the same with the sanitizers, and the fuzz targets.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
. "$root/scripts/devmongo.sh"
. "$root/scripts/npm-packages.sh"
BUILD_DIR="$build" "$root/scripts/build.sh" --with-tests

# The playground's browser test: the GraphQL IDE and playwright-core (which drives Debian's
# chromium; it downloads no browser of its own) from npm.
"$root/scripts/setup-playground.sh" "$build/playground"
npm_packages_install "$root/tests/e2e/browser"
[ -x /usr/bin/chromium ] || echo "chromium is missing: the playground's browser test is skipped" >&2

devmongo_pid=""
cleanup() { [ -n "$devmongo_pid" ] && kill "$devmongo_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -x "$build/tools/devmongo/devmongo" ]; then
  : >"$build/devmongo-test.log"
  start_devmongo "$build" "$build/devmongo-test.log" --inMemory --port 0
  export DEVMONGO_URI="mongodb://127.0.0.1:$devmongo_port"
  echo "devmongo at $DEVMONGO_URI"
fi

(cd "$build" && ctest --output-on-failure -j"${TEST_JOBS:-$(nproc)}" "$@")

# The same tests built with clang's AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer in a folder of their own, and the fuzz targets run for a few
# seconds each from their stored corpus. SANITIZE=0 leaves this out.
if [ "${SANITIZE:-1}" != 0 ]; then
  started=$SECONDS
  sanitize="${SANITIZE_BUILD_DIR:-$root/build-sanitize}"
  if [ ! -f "$sanitize/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1" \
      -DOV_SANITIZE=ON -DOV_FUZZ=ON -DOV_BENCHMARKS=OFF -DOV_REQUIRE_TESTS=ON -DOV_WERROR=ON >/dev/null
  fi
  cmake --build "$sanitize" -- -j"${JOBS:-$(nproc)}"
  (cd "$sanitize" &&
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --output-on-failure -j"${TEST_JOBS:-$(nproc)}" "$@")
  echo "sanitizer build, tests and fuzz runs took $((SECONDS - started)) s"
fi
