#!/usr/bin/env bash
# Our executor, report engine, pipeline, parser, validation, HTTP path and company page side by side with the
# programs a user would pick instead: builds our side, installs the peers from npm (the exact
# versions of package-lock.json) into bench/peers/node_modules, runs both alternately on the same
# inputs, checks that their outputs agree and prints the ratios, CPU time beside wall time, peak
# memory and the machine's load (bench/README.md). Options go to run.mjs: --rounds N,
# --rows executor,report,pipeline,parse,validate,http,company-page, --duration S, --connections N,
# --keep, --baseline DIR (our programs of another build folder as well, for before and after). Needs
# Node.js 20 or later, npm and the network for npm; it is not part of scripts/test.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
command -v node >/dev/null && command -v npm >/dev/null || { echo "run.sh needs Node.js and npm" >&2; exit 1; }
"$root/scripts/install-deps.sh"
BUILD_DIR="$build" "$root/scripts/build.sh" peers_ours devmongo server >/dev/null
# The exact versions of package-lock.json, installed again only when that file changed.
if ! cmp -s "$here/package-lock.json" "$here/node_modules/.installed-lock.json"; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$here/package-lock.json" "$here/node_modules/.installed-lock.json"
fi
exec node "$here/run.mjs" --build "$build" "$@"
