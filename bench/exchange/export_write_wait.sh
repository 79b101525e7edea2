#!/usr/bin/env bash
# How long writes wait while the database export runs, at a customer's size: devmongo keeping
# its data on disk holds the reference set (refdata_load, which also writes its 20,000 pictures
# and 50 logos into the image folder, PICTURE_KIB KiB each, 2 by default) and one of its
# companies grown by LEAKAGES copies of a stored leakage row (clone_load; the copies name the
# pictures of the row they copy). Then, for each service binary in turn, on the same store: the
# service starts, a second client renames a small project (createOrUpdateProject) every 50 ms and
# records each write's time and answer, and after a second of that `exportDatabase` runs. Prints
# for each service: the export's wall time and answer, the writes that began while it ran, the
# longest write of all and its answer, how many were refused and with what, and the service's
# resident size before the export and at its peak (VmHWM over the service's life).
#   export_write_wait.sh [LEAKAGES (200000)] [SERVER_BINARY ...]  (default: this build's)
# A run of 200,000 leakages or more holds GiBs: run it under flock /work/bench.lock.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
leakages="${1:-200000}"
shift || true
servers=("$@")
[ "${#servers[@]}" -gt 0 ] || servers=("$build/src/server/server")
devmongo="${DEVMONGO_BINARY:-$build/tools/devmongo/devmongo}"
. "$root/bench/devmongo/at_scale.sh"
now_ms() { echo $(($(date +%s%N) / 1000000)); }

echo "devmongo $devmongo, $leakages leakages; load average $(cut -d' ' -f1-3 /proc/loadavg)"
start_devmongo
REFDATA_PICTURE_KIB="${PICTURE_KIB:-2}" "$build/bench/http/refdata_load" "$uri" "$database" "$work/images"
company="$("$build/bench/devmongo/clone_load" "$uri" "$database" "$leakages")"
printf 'image folder: %s files, %s MiB\n' "$(find "$work/images" -type f | wc -l)" "$(du -sm "$work/images" | cut -f1)"

# Renames the project every 50 ms until $work/stop exists: one line per write, its start (ms),
# its time (s) and its answer ("ok", or the first error's message).
writer() {
  local n=0 start took
  while [ ! -e "$work/stop" ]; do
    n=$((n + 1))
    start="$(now_ms)"
    took="$(curl -sS --max-time 3600 -o "$work/write.json" -w '%{time_total}' -H 'Content-Type: application/json' \
      -H 'Origin: http://localhost:3002' --data "$(request \
      "mutation { createOrUpdateProject(project: {id: \"$project\", name: \"Renamed $n\", companyName: \"$owner\"}, realmName: \"r\") { id } }")" \
      "http://127.0.0.1:$gql_port/query")"
    printf '%s %s %s\n' "$start" "$took" "$(jq -r 'if .errors then .errors[0].message else "ok" end' "$work/write.json" | tr ' ' '_')" \
      >>"$work/writes.txt"
    sleep 0.05
  done
}

for server in "${servers[@]}"; do
  rm -f "$work/stop" "$work/writes.txt"
  start_server "$server"
  # A small project: the first of a company other than the large one.
  other="$(graphql '{ getCompanies(realmName: "r", deleted: false) { data { id company } } }' |
    jq -r --arg large "$company" '[.data.getCompanies.data[] | select(.id != $large)][0].company')"
  read -r owner project < <(graphql "{ getCompany(name: \"$other\", realmName: \"r\") { company { id projects { projects { id } } } } }" |
    jq -r '.data.getCompany.company | "\(.id) \(.projects.projects[0].id)"')

  echo "service $server; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  writer &
  helper_pid=$!
  sleep 1
  rss_before="$(status_kib "$server_pid" VmRSS)"
  export_start="$(now_ms)"
  graphql '{ exportDatabase { error link { url } } }' >"$work/export.json"
  export_end="$(now_ms)"
  sleep 1
  touch "$work/stop"
  wait "$helper_pid" || true
  helper_pid=""
  peak="$(status_kib "$server_pid" VmHWM)"
  printf '  export: %.1f s, answer %s, archive %s MiB\n' "$(awk -v ms=$((export_end - export_start)) 'BEGIN { print ms / 1000 }')" \
    "$(jq -c '.data.exportDatabase // .errors' "$work/export.json")" "$(du -m "$work/temp/export.zip" 2>/dev/null | cut -f1)"
  awk -v from="$export_start" -v to="$export_end" '
    { n++; if ($2 > longest) { longest = $2; answer = $3 }
      if ($1 >= from && $1 <= to) during++
      if ($3 != "ok") { refused++; why[$3]++ } }
    END {
      printf "  writes: %d, %d of them begun during the export; longest %.2f s (%s); refused %d\n", n, during, longest, answer, refused
      for (w in why) printf "    refused %d times: %s\n", why[w], w
    }' "$work/writes.txt"
  printf '  service: %s MiB before the export, peak %s MiB\n' "$(mib "$rss_before")" "$(mib "$peak")"
  stop_server
done
