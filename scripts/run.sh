#!/usr/bin/env bash
# Installs and builds what the service needs, then starts it with the given options.
# Arguments are checked first: one that is no option of the service, or an option without its
# value, is refused at once (exit status 2). Without a -mongoUri option it first starts the
# development MongoDB server (tools/devmongo), keeping its data in the folder of the -dbPath
# option (or the service's default). The GraphQL IDE of the playground page goes into the
# static-files folder. Ctrl-C or SIGTERM stops both; the script ends with the service's exit
# status, and with a non-zero one, naming the reason, when the service ends before it listens.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
server="$build/src/server/server"
# How long the service may take to stop on a signal before it is killed.
kill_after=30

# The name of an option as the service reads it: one or two dashes, then the name, up to an
# "=" that gives its value (else the next argument is the value). Fails for the first argument
# that is no option, or "--": they end the options.
option_name() {
  local name
  case "$1" in
    --) return 1 ;;
    --?*) name="${1#--}" ;;
    -?*) name="${1#-}" ;;
    *) return 1 ;;
  esac
  printf '%s' "${name%%=*}"
}

option_value() {
  local want="$1" name value
  shift
  while name="$(option_name "${1:-}")"; do
    case "$name" in h|help) shift; continue ;; esac
    if [[ "$1" == *=* ]]; then value="${1#*=}"; shift;
    else value="${2:-}"; shift; [ $# -gt 0 ] && shift; fi
    if [ "$name" = "$want" ]; then printf '%s' "$value"; return 0; fi
  done
  return 1
}

# The service's options, read from the table that defines them, so that a command line can be
# checked before the service is built.
service_options() {
  sed -n 's/^ *{"\([A-Za-z]*\)", "[^"]*", &Settings::.*/\1/p' "$root/src/server/options.cpp"
}

# Every argument must be an option of the service carrying a value that is not empty, after "="
# or as the next argument; that must not be another option of the service ("-gqlPort -dbPath=x"
# forgot the port). The service would ignore any other argument, and everything after "--", so
# they are mistakes too. Checked before anything is installed, built, started or made.
check_options() {
  local known name
  known=" $(service_options | tr '\n' ' ')"
  while [ $# -gt 0 ]; do
    if ! name="$(option_name "$1")"; then
      if [ "$1" = "--" ]; then
        [ $# -eq 1 ] || refuse "unexpected argument $2 after --: the service ignores what follows --"
        return 0
      fi
      refuse "unexpected argument $1: the service takes options only (scripts/run.sh -h lists them)"
    fi
    [[ "$known" == *" $name "* ]] || refuse "unknown option $1 (scripts/run.sh -h lists the options)"
    if [[ "$1" == *=* ]]; then
      [ -n "${1#*=}" ] || refuse "option ${1%%=*} needs a value"
      shift
      continue
    fi
    [ $# -gt 1 ] && [ -n "$2" ] || refuse "option $1 needs a value"
    if name="$(option_name "$2")" && [[ "$known" == *" $name "* ]]; then refuse "option $1 needs a value"; fi
    shift 2
  done
}

refuse() {
  echo "run.sh: $1" >&2
  exit 2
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
\$BUILD_DIR, installs the GraphQL IDE of the playground page when npm can (into the folder
"playground" of the -staticFileServerPath folder; else the page is a plain one), and starts the
service with the options given; an argument that is no option of the service, or an option
without its value (-gqlPort= too), is refused before anything else. npm is tried once per build
folder: where apt cannot install it, later starts go on without it. Without -mongoUri it first
starts devmongo with its data in the -dbPath folder. Every folder that the options name is
created. Ctrl-C or SIGTERM stops the service and devmongo.

Environment:
  BUILD_DIR      build folder (default: build/ in the repository)
  BUILD_TYPE     CMake build type of a new build folder (default: RelWithDebInfo)
  JOBS           parallel compile jobs (default: the number of processors)
  SKIP_BUILD     when set, neither install nor build: run what BUILD_DIR holds (the IDE's
                 files are copied only when npm installed them before)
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
check_options "$@"

devmongo_pid="" server_pid="" tee_pid="" stop_at="" tmp=""

# A signal before the service runs ends the script; after, it is passed on to the service. The
# service runs in a session of its own, so that a Ctrl-C in the terminal reaches this script
# alone and the service hears of it once; a closed terminal stops it too.
on_signal() {
  if [ -z "$server_pid" ]; then exit "$1"; fi
  [ -n "$stop_at" ] || stop_at=$SECONDS
  kill -"$2" "$server_pid" 2>/dev/null || true
}
cleanup() {
  if [ -n "$tee_pid" ] && [ -z "$server_pid" ]; then kill -KILL "$tee_pid" 2>/dev/null || true; fi
  if [ -n "$devmongo_pid" ]; then
    kill -TERM "$devmongo_pid" 2>/dev/null || true
    wait "$devmongo_pid" 2>/dev/null || true
  fi
  if [ -n "$tmp" ]; then rm -rf "$tmp"; fi
}
trap 'on_signal 130 INT' INT
trap 'on_signal 143 TERM' TERM
trap 'on_signal 129 TERM' HUP
trap cleanup EXIT

if [ -z "${SKIP_BUILD:-}" ]; then
  # Where npm cannot be installed (no Debian mirror, held packages) it is tried once per build
  # folder: apt-get would take seconds at every start to fail the same way.
  "$root/scripts/install-deps.sh" --service "$build/npm-install-failed"
  BUILD_DIR="$build" "$root/scripts/build.sh" server devmongo
fi
. "$root/scripts/devmongo.sh"

if [ ! -x "$server" ]; then
  echo "run.sh: the service is not built ($server is missing)" >&2
  exit 1
fi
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

# The GraphQL IDE of the playground page, where the service looks for it.
static_folder="$(setting staticFileServerPath)"
if [ -n "$static_folder" ]; then
  "$root/scripts/setup-playground.sh" ${SKIP_BUILD:+--offline} "$static_folder/playground"
fi

if [ -n "$uses_devmongo" ]; then
  # Port 0 lets devmongo pick a free port, so a server already listening elsewhere is never
  # mistaken for ours.
  start_devmongo "$build" /dev/stderr --dbpath "$(setting dbPath)" --port "${DEVMONGO_PORT:-0}"
  # In front: the service reads options only up to the first argument that is none.
  args=("-mongoUri=mongodb://127.0.0.1:$devmongo_port" "${args[@]}")
fi

# The service's log goes to the terminal and, for the reason of an early end, to a file.
tmp="$(mktemp -d)"
mkfifo "$tmp/log.fifo"
(trap '' INT TERM; exec tee "$tmp/log" <"$tmp/log.fifo" >&2) &
tee_pid=$!
setsid "$server" "${args[@]}" 2>"$tmp/log.fifo" &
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

# The service runs until a signal stops it (its last entry is then "service stopped"). When it
# cannot listen it ends by itself with status 0, after a bad option or a failure at start-up
# with another status, both before its playground entry or right after it. Which of these
# happened is read from its status and its log once it ended: waiting costs no processor time.
wait_service
if [ -z "$stop_at" ] && ! grep -q 'msg="service stopped' "$tmp/log"; then
  # Its last log entry; a bad option is told in the first line, before the usage.
  reason="$(grep '^time=' "$tmp/log" | tail -n 1 || true)"
  [ -n "$reason" ] || reason="$(head -n 1 "$tmp/log")"
  ended="ended before it listened"
  if [ "$service_status" -ne 0 ] && grep -q 'for GraphQL playground"' "$tmp/log"; then ended="ended"; fi
  echo "run.sh: the service $ended (exit status $service_status): ${reason:-no output}" >&2
  exit $((service_status == 0 ? 1 : service_status))
fi
exit "$service_status"
