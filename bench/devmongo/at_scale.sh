# Sourced by the scripts that run the service at a customer's size (service_at_scale.sh and
# edit_at_scale.sh beside this file, ../exchange/export_write_wait.sh): a work folder under /tmp
# (kept with KEEP=1), devmongo keeping its data in it, the service on it, and what they share. Expects `devmongo`
# (the binary); sets `work`, `database`, `devmongo_port` and `uri`. On exit it ends the service,
# devmongo and the process in `helper_pid` that it started.
database=ovRxGqlElectron
work="$(mktemp -d /tmp/ov-scale-XXXXXX)"
devmongo_pid=""
server_pid=""
helper_pid=""
cleanup() {
  local pid
  for pid in "$helper_pid" "$server_pid" "$devmongo_pid"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
mib() { awk -v kib="$1" 'BEGIN { printf "%.0f", kib / 1024 }'; }
status_kib() { awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"; }
# What devmongo has sent so far over its connections.
sent_bytes() {
  ss -tinH state established "( sport = :$devmongo_port )" | grep -o 'bytes_sent:[0-9]*' | cut -d: -f2 |
    awk '{ bytes += $1 } END { printf "%.0f", bytes }'
}
devmongo_port="$(free_port)"
uri="mongodb://127.0.0.1:$devmongo_port"

start_devmongo() {
  mkdir -p "$work/db"
  rm -f "$work/devmongo.port"
  "$devmongo" --dbpath "$work/db" --port "$devmongo_port" --portFile "$work/devmongo.port" >>"$work/devmongo.log" 2>&1 &
  devmongo_pid=$!
  for _ in $(seq 600); do [ -s "$work/devmongo.port" ] && return; sleep 0.1; done
  echo "devmongo did not start" >&2
  exit 1
}

# Starts the service binary $1 on the store, with fresh temporary, static and legacy folders
# and the image folder $work/images, on a free port (`gql_port`), and waits until it answers.
start_server() {
  rm -rf "$work/temp" "$work/static" "$work/nedb"
  mkdir -p "$work/temp" "$work/images" "$work/static" "$work/nedb"
  gql_port="$(free_port)"
  "$1" -mongoUri "$uri/$database" -gqlPort "$gql_port" -tempPath "$work/temp" -imagePath "$work/images" \
    -staticFileServerPath "$work/static" -dbPath "$work/db" -neDbPath "$work/nedb" >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 600); do graphql '{ healthCheck { health } }' 2>/dev/null | grep -q true && break; sleep 0.1; done
}

stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# The body of a request with the query $1, as JSON.
request() { jq -cn --arg query "$1" '{query: $query}'; }
graphql() {
  curl -sS --max-time 3600 -H 'Content-Type: application/json' -H 'Origin: http://localhost:3002' \
    --data "$(request "$1")" "http://127.0.0.1:$gql_port/query"
}
