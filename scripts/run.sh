#!/usr/bin/env bash
# Installs what is missing, builds, and starts the service with the given options.
# Without a -mongoUri option it first starts the development MongoDB server, keeping its
# data in the folder of the -dbPath option (or the service's default database folder).
# Ctrl-C stops both.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
. "$root/scripts/devmongo.sh"
BUILD_DIR="$build" "$root/scripts/build.sh"

# The options as the service reads them: one or two dashes, -name=value or -name value.
option_value() {
  local want="$1"; shift
  local args=("$@") i=0 n=${#args[@]}
  while [ $i -lt $n ]; do
    local a="${args[$i]}" name value
    case "$a" in
      --*) name="${a#--}" ;;
      -*) name="${a#-}" ;;
      *) i=$((i+1)); continue ;;
    esac
    case "$name" in h|help) i=$((i+1)); continue ;; esac
    if [[ "$name" == *=* ]]; then value="${name#*=}"; name="${name%%=*}";
    else value="${args[$((i+1))]:-}"; i=$((i+1)); fi
    if [ "$name" = "$want" ]; then printf '%s' "$value"; return 0; fi
    i=$((i+1))
  done
  return 1
}

devmongo_pid=""
cleanup() { [ -n "$devmongo_pid" ] && kill "$devmongo_pid" 2>/dev/null || true; }
trap cleanup EXIT INT TERM

args=("$@")
if ! option_value mongoUri "$@" >/dev/null; then
  dbpath="$(option_value dbPath "$@" || true)"
  if [ -z "$dbpath" ]; then
    dbpath="$HOME/Library/Application Support/data-vp-v2-ov-development/database"
  fi
  mkdir -p "$dbpath"
  # Port 0 lets devmongo pick a free port, so a server already listening elsewhere is never
  # mistaken for ours.
  start_devmongo "$build" /dev/stderr --dbpath "$dbpath" --port "${DEVMONGO_PORT:-0}"
  port="$devmongo_port"
  args+=("-mongoUri=mongodb://127.0.0.1:$port")
fi

"$build/src/server/server" "${args[@]}" &
server_pid=$!
wait "$server_pid"
