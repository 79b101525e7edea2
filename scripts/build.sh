#!/usr/bin/env bash
# Configures and builds the project into build/ (or $BUILD_DIR). Used by run.sh and test.sh.
#   build.sh [--with-tests] [TARGET...]
# Without targets it builds everything that is configured; the tests and benchmarks are
# configured when GoogleTest and Google Benchmark are installed. --with-tests makes the build that
# test.sh (and so CI) runs: it insists on them, and a compiler warning fails it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
configure=()
if [ "${1:-}" = "--with-tests" ]; then
  configure=(-DOV_REQUIRE_TESTS=ON -DOV_WERROR=ON)
  shift
fi
if [ ! -f "$build/build.ninja" ] || [ ${#configure[@]} -gt 0 ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${configure[@]}" >/dev/null
fi
cmake --build "$build" -- -j"${JOBS:-$(nproc)}" "$@"
