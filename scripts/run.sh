#!/usr/bin/env bash
# Installs and builds what the service needs, then starts it with the given options.
# Without a -mongoUri option it first starts the development MongoDB server (tools/devmongo),
# keeping its data in the folder of the -dbPath option (or the service's default).
# Ctrl-C or SIGTERM stops both; the script ends with the service's exit status, and with a
# non-zero one, naming the reason, when the service ends before it listens.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
server="$build/src/server/server"
# How long the service may take to stop on a signal before it is killed.
kill_after=30

# The options as the service reads them: one or two dashes, -name=value or -name value;
# the first argument that is no option, or "--", ends them.
option_value() {
  local want="$1"; shift
  while [ $# -gt 0 ]; do
    local name value
    case "$1" in
      --) return 1 ;;
      --?*) name="${1#--}" ;;
      -?*) name="${1#-}" ;;
      *) return 1 ;;
    esac
    shift
    case "$name" in h|help) continue ;; esac
    if [[ "$name" == *=* ]]; then value="${name#*=}"; name="${name%%=*}";
    else value="${1:-}"; [ $# -gt 0 ] && shift; fi
    if [ "$name" = "$want" ]; then printf '%s' "$value"; return 0; fi
  done
  return 1
}

wants_help() {
  while [ $# -gt 0 ]; do
    case "$1" in
      -h|--h|-help|--help) return 0 ;;
      --) return 1 ;;
      -*=*) shift ;;
      -?*) shift; [ $# -gt 0 ] && shift ;;
      *) return 1 ;;
    esac
  done
  return 1
}

usage() {
  cat <<EOF
usage: scripts/run.sh [-h | --help] [service options]

Installs the Debian packages that the service needs, builds the service and devmongo into
\$BUILD_DIR, and starts the service with the options given. Without -mongoUri it first
starts devmongo with its data in the -dbPath folder. Every folder that the options name is
created. Ctrl-C or SIGTERM stops the service and devmongo.

Environment:
  BUILD_DIR      build folder (default: build/ in the repository)
  BUILD_TYPE     CMake build type of a new build folder (default: RelWithDebInfo)
  JOBS           parallel compile jobs (default: the number of processors)
  SKIP_BUILD     when set, neither install nor build: run what BUILD_DIR holds
  DEVMONGO_PORT  port of devmongo (default: one it chooses)

EOF
  if [ -x "$server" ]; then
    echo "Service options:"
    "$server" -h 2>&1 | tail -n +2 || true
  else
    echo "The service's own options are listed here once it is built (scripts/run.sh builds it)."
  fi
}

if wants_help "$@"; then
  usage
  exit 0
fi

devmongo_pid="" server_pid="" tee_pid="" stop_at="" tmp=""

# A signal before the service runs ends the script; after, it asks the service to stop.
on_signal() {
  if [ -z "$server_pid" ]; then exit "$1"; fi
  [ -n "$stop_at" ] || stop_at=$SECONDS
  kill -TERM "$server_pid" 2>/dev/null || true
}
cleanup() {
  if [ -n "$tee_pid" ] && [ -z "$server_pid" ]; then kill -KILL "$tee_pid" 2>/dev/null || true; fi
  if [ -n "$devmongo_pid" ]; then
    kill -TERM "$devmongo_pid" 2>/dev/null || true
    wait "$devmongo_pid" 2>/dev/null || true
  fi
  if [ -n "$tmp" ]; then rm -rf "$tmp"; fi
}
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap cleanup EXIT

if [ -z "${SKIP_BUILD:-}" ]; then
  "$root/scripts/install-deps.sh" --service
  BUILD_DIR="$build" "$root/scripts/build.sh" server devmongo
fi
. "$root/scripts/devmongo.sh"

usage_text="$("$server" -h 2>&1 || true)"
# The default of a service option, as its usage shows it.
default_of() {
  awk -v option="  -$1 string" '
    $0 == option { getline; if (match($0, /\(default ".*"\)$/)) print substr($0, RSTART + 10, RLENGTH - 12); exit }
  ' <<<"$usage_text"
}
setting() { option_value "$1" "${args[@]}" || default_of "$1"; }

args=("$@")
folders=(imagePath tempPath neDbPath staticFileServerPath)
uses_devmongo=""
option_value mongoUri "$@" >/dev/null || uses_devmongo=1
if [ -n "$uses_devmongo" ]; then folders+=(dbPath); fi
for option in "${folders[@]}"; do
  folder="$(setting "$option")"
  if [ -n "$folder" ]; then mkdir -p -- "$folder"; fi
done

if [ -n "$uses_devmongo" ]; then
  # Port 0 lets devmongo pick a free port, so a server already listening elsewhere is never
  # mistaken for ours.
  start_devmongo "$build" /dev/stderr --dbpath "$(setting dbPath)" --port "${DEVMONGO_PORT:-0}"
  args+=("-mongoUri=mongodb://127.0.0.1:$devmongo_port")
fi

# The inodes of the sockets listening on TCP port $1 (every port for 0).
listening_sockets() {
  local port
  port="$(printf '%04X' "$1" 2>/dev/null)" || return 0
  awk -v port="$port" '$4 == "0A" && (port == "0000" || substr($2, length($2) - 3) == port) { printf "%s ", $10 }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null || true
}

# True when process $1 holds a socket listening on port $2 that was not there before it
# started (one it inherited does not count).
listening() {
  local sockets fd link inode
  sockets=" $(listening_sockets "$2") "
  for fd in /proc/"$1"/fd/*; do
    link="$(readlink "$fd" 2>/dev/null)" || continue
    case "$link" in socket:\[*\]) inode="${link:8:-1}" ;; *) continue ;; esac
    [[ "$sockets" == *" $inode "* && "$sockets_before" != *" $inode "* ]] && return 0
  done
  return 1
}

port="$(setting gqlPort)"
sockets_before=" $(listening_sockets "$port") "

# The service's log goes to the terminal and, for the reason of an early end, to a file.
tmp="$(mktemp -d)"
mkfifo "$tmp/log.fifo"
(trap '' INT TERM; exec tee "$tmp/log" <"$tmp/log.fifo" >&2) &
tee_pid=$!
"$server" "${args[@]}" 2>"$tmp/log.fifo" &
server_pid=$!

# Waits until the service has ended and sets service_status; once a stop was asked for,
# the service gets kill_after seconds.
wait_service() {
  while kill -0 "$server_pid" 2>/dev/null; do
    if [ -z "$stop_at" ]; then wait "$server_pid" || true; continue; fi
    if [ $((SECONDS - stop_at)) -ge $kill_after ]; then kill -KILL "$server_pid" 2>/dev/null || true; fi
    sleep 0.2
  done
  service_status=0
  wait "$server_pid" || service_status=$?
  wait "$tee_pid" || true
}

# Until the service listens (or ends). Polled by a child of its own, which the script waits
# for: bash can run a trap in the middle of reading a command substitution and then fails on
# what it was reading ("unexpected EOF while looking for matching `)'"), and the polling reads
# several of them every tenth of a second; `wait` lets a signal through at once and safely.
await_listening() {
  while kill -0 "$server_pid" 2>/dev/null && ! listening "$server_pid" "$port"; do sleep 0.1; done
}
await_listening &
poller_pid=$!
while [ -z "$stop_at" ] && kill -0 "$poller_pid" 2>/dev/null; do wait "$poller_pid" || true; done
kill -TERM "$poller_pid" 2>/dev/null || true
wait "$poller_pid" 2>/dev/null || true
if ! kill -0 "$server_pid" 2>/dev/null && [ -z "$stop_at" ]; then
  wait_service
  # Its last log entry; a bad option is told in the first line, before the usage.
  reason="$(grep '^time=' "$tmp/log" | tail -n 1 || true)"
  [ -n "$reason" ] || reason="$(head -n 1 "$tmp/log")"
  echo "run.sh: the service ended before it listened (exit status $service_status): ${reason:-no output}" >&2
  exit $((service_status == 0 ? 1 : service_status))
fi
wait_service
exit "$service_status"
