#!/usr/bin/env bash
# The service at a customer's size, and what devmongo holds meanwhile: devmongo keeping its data
# on disk holds the reference set (refdata_load) and one of its companies grown by LEAKAGES
# copies of a stored leakage row (clone_load); then devmongo is restarted, and the service reads
# the large company's page and its project ids (getCompany), exports the database
# (exportDatabase) and restores that export (importDatabase, which stores the new rows beside
# the old ones before the switch). Prints, in MiB: the files on disk, devmongo's resident size
# after the restart, and for each step its peak resident size, how much that is above its size
# before the step, and the bytes devmongo sent meanwhile; the restore's answer, and whether the
# companies and projects the service reads afterwards, and the leakages of the store by their
# company, project, building and place, are those before. The image folder is empty: the rows
# name pictures no export finds.
# With CRASH_AFTER=S, the service is killed (kill -9) S seconds into the restore instead and
# started again: it prints how long the new service took to answer the health check, and to
# answer a read (the interrupted restore finished or undone), and whether the companies,
# projects and leakages are those before.
#   service_at_scale.sh [LEAKAGES (200000)] [DEVMONGO_BINARY (this build's)] [SERVER_BINARY (this build's)]
# A run of 200,000 leakages or more holds GiBs: run it under flock /work/bench.lock.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
leakages="${1:-200000}"
devmongo="${2:-$build/tools/devmongo/devmongo}"
server="${3:-$build/src/server/server}"
. "$root/bench/devmongo/at_scale.sh"

files_mib() { du -k "$work/db/snapshot.bin" "$work/db/journal.bin" 2>/dev/null | awk '{ kib += $1 } END { printf "%.0f", kib / 1024 }'; }

# Waits until devmongo has handed back what earlier work freed: its resident size has not
# dropped for 2.5 s (at most 15 s).
settle() {
  local lowest now quiet=0
  lowest="$(status_kib "$devmongo_pid" VmRSS)"
  for _ in $(seq 60); do
    sleep 0.25
    now="$(status_kib "$devmongo_pid" VmRSS)"
    if [ "$now" -lt $((lowest - 1024)) ]; then lowest=$now; quiet=0; else quiet=$((quiet + 1)); fi
    [ "$quiet" -ge 10 ] && return
  done
}

# Runs a request and prints the step's figures; the answer goes to $work/answer.json.
step() {
  local name="$1" query="$2" before sent
  settle
  before="$(status_kib "$devmongo_pid" VmRSS)"
  echo 5 >"/proc/$devmongo_pid/clear_refs"
  sent="$(sent_bytes)"
  graphql "$query" >"$work/answer.json"
  sent=$(($(sent_bytes) - sent))
  # Connections closed meanwhile take their counts with them: then it is not known.
  local sent_mib="?"
  [ "$sent" -ge 0 ] && sent_mib="$(mib $((sent / 1024)))"
  local peak
  peak="$(status_kib "$devmongo_pid" VmHWM)"
  printf '%-28s peak %6s MiB, %6s MiB above the %s MiB before, %6s MiB sent; answer %s bytes\n' "$name" \
    "$(mib "$peak")" "$(mib $((peak - before)))" "$(mib "$before")" "$sent_mib" "$(wc -c <"$work/answer.json")"
  if jq -e '.errors' "$work/answer.json" >/dev/null; then echo "  answered: $(head -c 400 "$work/answer.json")"; fi
}

companies='{ getCompanies(realmName: "r", deleted: false) { data { company nProjects nBuildings
  projects { projects { name } } } } }'
# The companies with their projects in one order, to be compared (an import gives every entity a
# new id, so they are told by their names; or the errors it answered, as when the read passes
# the service's budget), and the store's leakages counted by company, project, building and
# place.
summary() {
  jq -S 'if .data then .data.getCompanies.data | map(.projects.projects |= sort_by(.name)) | sort_by(.company) else .errors end' \
    "$work/answer.json"
  "$build/bench/devmongo/store_summary" "$uri" "$database"
}

echo "devmongo $devmongo, service $server, $leakages leakages; load average $(cut -d' ' -f1-3 /proc/loadavg)"
start_devmongo
"$build/bench/http/refdata_load" "$uri" "$database" >/dev/null
company="$("$build/bench/devmongo/clone_load" "$uri" "$database" "$leakages")"
printf 'stored:   files %s MiB, devmongo %s MiB\n' "$(files_mib)" "$(mib "$(status_kib "$devmongo_pid" VmRSS)")"
kill "$devmongo_pid"
wait "$devmongo_pid" 2>/dev/null || true
start_devmongo
settle
printf 'restarted: files %s MiB, devmongo %s MiB\n' "$(files_mib)" "$(mib "$(status_kib "$devmongo_pid" VmRSS)")"

# The service started again over the same folders and port after a kill, without waiting for it.
restart_server() {
  "$server" -mongoUri "$uri/$database" -gqlPort "$gql_port" -tempPath "$work/temp" -imagePath "$work/images" \
    -staticFileServerPath "$work/static" -dbPath "$work/db" -neDbPath "$work/nedb" >>"$work/server.log" 2>&1 &
  server_pid=$!
}
healthy() { graphql '{ healthCheck { health } }' 2>/dev/null | grep -q true; }
seconds_since() { awk -v from="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - from }'; }

start_server "$server"

step "company page, ids" "{ getCompany(name: \"$company\", realmName: \"r\") { company { id projects { projects { id } } } } }"
step "company page, leakages" "{ getCompany(name: \"$company\", realmName: \"r\") { company { id projects { projects { id nLeakages totalLeakage totalCost } } } } }"
step "companies before" "$companies"
summary >"$work/before.txt"
step "export" '{ exportDatabase { error link { filename } } }'
cp "$work/temp/export.zip" "$work/restore.zip"
printf 'archive %s MiB\n' "$(du -m "$work/restore.zip" | cut -f1)"
if [ -n "${CRASH_AFTER:-}" ]; then
  (graphql "mutation { importDatabase(archivePath: \"$work/restore.zip\") { success } }" >/dev/null 2>&1 || true) &
  sleep "$CRASH_AFTER"
  kill -9 "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  started="$(date +%s.%N)"
  restart_server
  until healthy; do sleep 0.05; done
  echo "killed ${CRASH_AFTER} s into the restore: the health check answered $(seconds_since "$started") s after the restart"
  # A read waits at the import gate (60 s at most, then refused) until the restore is settled.
  until graphql '{ user { prename } }' >"$work/answer.json" 2>/dev/null && ! jq -e '.errors' "$work/answer.json" >/dev/null; do
    sleep 0.1
  done
  echo "  a read answered $(seconds_since "$started") s after the restart"
else
  step "import (restore)" "mutation { importDatabase(archivePath: \"$work/restore.zip\") { success } }"
  jq -c '.data.importDatabase' "$work/answer.json"
fi
step "companies after" "$companies"
summary >"$work/after.txt"
if cmp -s "$work/before.txt" "$work/after.txt"; then
  echo "the same companies, projects and leakages after the restore ($(grep -c leakages "$work/after.txt") groups of leakages by company, project, building and place)"
else
  echo "the companies differ after the restore:"
  diff "$work/before.txt" "$work/after.txt" | head -20
fi
printf 'end: files %s MiB, devmongo %s MiB; load average %s\n' "$(files_mib)" "$(mib "$(status_kib "$devmongo_pid" VmRSS)")" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
