# Sourced by run.sh and test.sh: starts the development MongoDB server on a port of its own
# choosing and waits until it listens.
#   start_devmongo BUILD_DIR LOG_FILE ARGS...   sets devmongo_pid and devmongo_port
start_devmongo() {
  local build="$1" log="$2"; shift 2
  local portfile; portfile="$(mktemp)"
  "$build/tools/devmongo/devmongo" "$@" --portFile "$portfile" >>"$log" 2>&1 &
  devmongo_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$portfile" ] && break
    kill -0 "$devmongo_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$portfile" ]; then
    rm -f "$portfile"
    echo "devmongo did not start listening" >&2
    [ -f "$log" ] && tail -n 20 "$log" >&2
    return 1
  fi
  devmongo_port="$(cat "$portfile")"
  rm -f "$portfile"
}
