#!/usr/bin/env bash
# Load test of the running service with wrk, on loopback only: an in-memory devmongo filled
# with the reference data set, the service on a free port, then a small query and the company
# page query, each for DURATION seconds (default 10) with CONNECTIONS clients (default 50).
# Prints wrk's requests per second and latency percentiles.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
duration="${DURATION:-10}"
connections="${CONNECTIONS:-50}"
BUILD_DIR="$build" "$root/scripts/build.sh" server devmongo refdata_load >/dev/null

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_for() {  # up to 10 s
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "timed out waiting for: $*" >&2; return 1
}

"$build/tools/devmongo/devmongo" --inMemory --bind_ip 127.0.0.1 --port 0 --portFile "$work/mongo.port" 2>"$work/devmongo.log" &
pids+=($!)
wait_for test -s "$work/mongo.port"
mongo="mongodb://127.0.0.1:$(cat "$work/mongo.port")"
"$build/bench/http/refdata_load" "$mongo" ovRxGqlElectron

port="$(free_port)"
mkdir -p "$work/static"
"$build/src/server/server" -gqlPort="$port" -mongoUri="$mongo" -tempPath="$work/static/temp" \
  -imagePath="$work/static/images" -staticFileServerPath="$work/static" -neDbPath="$work" 2>"$work/server.log" >/dev/null &
pids+=($!)
url="http://127.0.0.1:$port/query"
wait_for curl -sf -o /dev/null "http://127.0.0.1:$port/"

run() {  # name, JSON body
  local script="$work/$1.lua"
  printf 'wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\nwrk.body = [==[%s]==]\n' "$2" >"$script"
  echo "== $1: $(curl -s -X POST -H 'Content-Type: application/json' --data "$2" "$url" | head -c 160)"
  wrk -t3 -c"$connections" -d"${duration}s" --timeout 30s --latency -s "$script" "$url"
}

run health '{"query":"{ healthCheck { health } }"}'
company_page='query CompanyPage { getCompanies(realmName: \"default\", deleted: false) { _meta { totalElements } data { id company nProjects nBuildings address { street city } buildings { id name places { id name } } projects { projects { id name nLeakages totalLeakage totalCost leakages { id leakTag pressure resLeakage lossCosts priority status building { id name } } } } } } }'
run company-page "{\"query\":\"$company_page\"}"
