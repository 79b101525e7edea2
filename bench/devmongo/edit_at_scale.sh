#!/usr/bin/env bash
# The client's edit of one leakage in a building of many: devmongo holds the reference set
# (refdata_load) and one of its companies grown by LEAKAGES copies of a stored leakage row
# (clone_load), all in that row's project, building and place; the service then edits the first
# copy EDITS times (createOrUpdateLeakage with its id, project, building, building name and a new
# comment), one edit after the other. Prints each edit's time, the service's resident size before
# the first edit, its peak over the edits and its size after the last (MiB), and the bytes devmongo
# sent per edit.
#   edit_at_scale.sh [LEAKAGES (200000)] [SERVER_BINARY (this build's)] [DEVMONGO_BINARY (this build's)] [EDITS (8)]
# A run of 200,000 leakages or more measures time and holds GiBs: run it under flock /work/bench.lock.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
leakages="${1:-200000}"
server="${2:-$build/src/server/server}"
devmongo="${3:-$build/tools/devmongo/devmongo}"
edits="${4:-8}"
source "$root/bench/devmongo/at_scale.sh"

echo "devmongo $devmongo, service $server, $leakages leakages, $edits edits; load average $(cut -d' ' -f1-3 /proc/loadavg)"
start_devmongo
"$build/bench/http/refdata_load" "$uri" "$database" >/dev/null
"$build/bench/devmongo/clone_load" "$uri" "$database" "$leakages" >/dev/null
IFS=$'\t' read -r leakage project building building_name place < <("$build/bench/devmongo/clone_ids")

start_server "$server"

sleep 1
before="$(status_kib "$server_pid" VmRSS)"
echo 5 >"/proc/$server_pid/clear_refs"
times=()
sents=()
for n in $(seq "$edits"); do
  query="mutation { createOrUpdateLeakage(realmName: \"r\", leakage: {id: \"$leakage\", project_id: \"$project\",
    buildingId: \"$building\", buildingName: \"$building_name\", comment: \"edit $n\"}) { id } }"
  data="$(jq -cn --arg query "$query" '{query: $query}')"
  sent="$(sent_bytes)"
  # The time curl reports from the connection to the last byte of the answer.
  seconds="$(curl -sS --max-time 600 -H 'Content-Type: application/json' -H 'Origin: http://localhost:3002' \
    --data "$data" -o "$work/answer.json" -w '%{time_total}' "http://127.0.0.1:$gql_port/query")"
  times+=("$(awk -v s="$seconds" 'BEGIN { printf "%.1f", s * 1000 }')")
  answer="$(cat "$work/answer.json")"
  sents+=("$(($(sent_bytes) - sent))")
  [ "$n" = 1 ] && echo "first answer: $answer"
  if ! jq -e '.data.createOrUpdateLeakage.id' <<<"$answer" >/dev/null; then echo "edit $n answered: $answer"; exit 1; fi
done
after="$(status_kib "$server_pid" VmRSS)"
peak="$(status_kib "$server_pid" VmHWM)"
printf 'edits (ms): %s\n' "${times[*]}"
printf 'devmongo sent (bytes): %s\n' "${sents[*]}"
printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "median %.1f ms, fastest %.1f ms, slowest %.1f ms\n", t[int((NR + 1) / 2)], t[1], t[NR] }'
printf 'service: %s MiB before, peak %s MiB (%s above), %s MiB after (%s above)\n' "$(mib "$before")" "$(mib "$peak")" \
  "$(mib $((peak - before)))" "$(mib "$after")" "$(mib $((after - before)))"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
