# Sourced by the scripts that run the service over a devmongo at a customer's size
# (service_at_scale.sh, edit_at_scale.sh): a work folder removed at the end with the processes
# they started, and the measures they take. `server_pid` and `devmongo_pid` name those processes,
# `devmongo_port` and `gql_port` their ports.
work="$(mktemp -d /tmp/ov-scale-XXXXXX)"
devmongo_pid=""
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$devmongo_pid" ] && kill "$devmongo_pid" 2>/dev/null || true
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

# Starts $devmongo over the files in $work/db on $devmongo_port and waits until it listens.
start_devmongo() {
  rm -f "$work/devmongo.port"
  "$devmongo" --dbpath "$work/db" --port "$devmongo_port" --portFile "$work/devmongo.port" >>"$work/devmongo.log" 2>&1 &
  devmongo_pid=$!
  for _ in $(seq 600); do [ -s "$work/devmongo.port" ] && return; sleep 0.1; done
  echo "devmongo did not start" >&2
  exit 1
}

graphql() {
  curl -sS --max-time 3600 -H 'Content-Type: application/json' -H 'Origin: http://localhost:3002' \
    --data "$(jq -cn --arg query "$1" '{query: $query}')" "http://127.0.0.1:$gql_port/query"
}

# Starts the service binary $1 over the database $2 of devmongo and waits until it answers.
start_service() {
  mkdir -p "$work/temp" "$work/images" "$work/static" "$work/nedb"
  "$1" -mongoUri "mongodb://127.0.0.1:$devmongo_port/$2" -gqlPort "$gql_port" -tempPath "$work/temp" \
    -imagePath "$work/images" -staticFileServerPath "$work/static" -dbPath "$work/db" -neDbPath "$work/nedb" \
    >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 600); do graphql '{ healthCheck { health } }' 2>/dev/null | grep -q true && break; sleep 0.1; done
}
