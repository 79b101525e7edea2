#!/usr/bin/env bash
# The front end's company page (bench/executor/company_page_query.h) answered by several builds of
# the service over one devmongo, side by side in one run: devmongo (this build's, in memory) holds
# the reference set with its pictures on disk (refdata_load) and, with CLONES set, one of its
# companies grown by that many copies of a stored leakage row (clone_load: 200000 makes the site
# of 210,000 leakages). Then, ROUNDS times, each build in turn is started on that store, answers
# WARMUP pages, then PAGES pages one after the other (curl, one connection each), and is stopped.
# Prints, per build and round: the wall time of a page (mean and median), the service's CPU time
# per page (user + system, from /proc/PID/stat), its resident size when it started and its peak
# (VmHWM, over the whole round), and the answer's size and digest (an answer with errors says so).
# Then the medians over the rounds, and whether every build's answers were the same bytes.
#   company_page_builds.sh NAME=SERVER_BINARY [NAME=SERVER_BINARY ...]
#   (no argument: this build's service alone, as "this")
# Environment: CLONES (0), ROUNDS (3), PAGES (15), WARMUP (2), PICTURE_KIB (24), DEVMONGO (this
# build's), PERF (a folder: each build's measured pages of the last round are recorded there with
# perf record -g, as NAME.perf).
# A run of 200,000 clones holds GiBs: run it under flock /work/bench.lock.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
clones="${CLONES:-0}"
rounds="${ROUNDS:-3}"
pages="${PAGES:-15}"
warmup="${WARMUP:-2}"
devmongo="${DEVMONGO:-$build/tools/devmongo/devmongo}"
database=ovRxGqlElectron
[ $# -gt 0 ] || set -- "this=$build/src/server/server"

work="$(mktemp -d /tmp/ov-page-builds-XXXXXX)"
devmongo_pid=""
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$devmongo_pid" ] && kill "$devmongo_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
status_kib() { awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"; }
# User + system CPU time of a process so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ticks_per_s="$(getconf CLK_TCK)"

query="$(sed -n '/R"(/,/)"/p' "$root/bench/executor/company_page_query.h" | sed '1s/.*R"(//; $s/)".*//')"
jq -cn --arg query "$query" '{query: $query}' >"$work/body.json"

"$devmongo" --inMemory --bind_ip 127.0.0.1 --port 0 --portFile "$work/devmongo.port" 2>"$work/devmongo.log" &
devmongo_pid=$!
for _ in $(seq 100); do [ -s "$work/devmongo.port" ] && break; sleep 0.1; done
uri="mongodb://127.0.0.1:$(cat "$work/devmongo.port")"
mkdir -p "$work/images"
REFDATA_PICTURE_KIB="${PICTURE_KIB:-24}" "$build/bench/http/refdata_load" "$uri" "$database" "$work/images" >/dev/null
[ "$clones" -gt 0 ] && "$build/bench/devmongo/clone_load" "$uri" "$database" "$clones" >/dev/null
echo "devmongo $devmongo: reference set + $clones cloned rows, $(find "$work/images" -type f | wc -l) pictures;" \
  "$rounds rounds of $warmup + $pages pages per build; load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"

# One round of one build: prints "name round mean_ms median_ms cpu_ms_per_page start_MiB peak_MiB bytes digest".
round() {
  local name="$1" binary="$2" number="$3" port folder
  port="$(free_port)"
  folder="$work/run-$name"
  rm -rf "$folder"
  mkdir -p "$folder/temp" "$folder/static" "$folder/nedb"
  "$binary" -mongoUri "$uri/$database" -gqlPort "$port" -tempPath "$folder/temp" -imagePath "$work/images" \
    -staticFileServerPath "$folder/static" -neDbPath "$folder/nedb" >"$folder/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 300); do curl -sf -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
  local started
  started="$(status_kib "$server_pid" VmRSS)"
  post() {
    curl -sS --max-time 600 -H 'Content-Type: application/json' -H 'Origin: http://localhost:3002' \
      --data-binary "@$work/body.json" -o "$1" -w '%{time_total}\n' "http://127.0.0.1:$port/query"
  }
  for _ in $(seq "$warmup"); do post "$work/answer-$name.json" >/dev/null; done
  local perf_pid=""
  if [ -n "${PERF:-}" ] && [ "$number" = "$rounds" ]; then
    perf record -q -g -p "$server_pid" -o "$PERF/$name.perf" 2>/dev/null &
    perf_pid=$!
    sleep 0.5
  fi
  local before times=() t
  before="$(cpu_ticks "$server_pid")"
  for _ in $(seq "$pages"); do
    t="$(post /dev/null)"
    times+=("$t")
  done
  local used=$(($(cpu_ticks "$server_pid") - before))
  if [ -n "$perf_pid" ]; then kill -INT "$perf_pid"; wait "$perf_pid" 2>/dev/null || true; fi
  local peak
  peak="$(status_kib "$server_pid" VmHWM)"
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  local bytes digest
  bytes="$(wc -c <"$work/answer-$name.json")"
  digest="$(sha256sum "$work/answer-$name.json" | cut -c1-12)"
  jq -e '.errors' "$work/answer-$name.json" >/dev/null 2>&1 && digest="$digest(errors:$(jq -c '.errors[0].message' "$work/answer-$name.json" | head -c 60))"
  printf '%s\n' "${times[@]}" | sort -g | awk -v name="$name" -v round="$number" -v used="$used" -v tps="$ticks_per_s" \
    -v pages="$pages" -v started="$started" -v peak="$peak" -v bytes="$bytes" -v digest="$digest" '
    { t[NR] = $1 * 1000; sum += $1 * 1000 }
    END {
      median = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "%s %d %.1f %.1f %.1f %.0f %.0f %d %s\n", name, round, sum / NR, median, used * 1000 / tps / pages,
        started / 1024, peak / 1024, bytes, digest
    }'
}

printf '%-8s %5s %9s %9s %12s %9s %9s %11s %s\n' build round mean_ms median_ms cpu_ms/page start_MiB peak_MiB answer_B digest
for number in $(seq "$rounds"); do
  for named in "$@"; do
    round "${named%%=*}" "${named#*=}" "$number" | tee -a "$work/rounds.txt" |
      awk '{ printf "%-8s %5s %9s %9s %12s %9s %9s %11s %s\n", $1, $2, $3, $4, $5, $6, $7, $8, $9 }'
  done
done

echo "medians over the rounds (load average at the end $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '%-8s %9s %9s %12s %9s %9s %11s\n' build mean_ms median_ms cpu_ms/page start_MiB peak_MiB answer_B
for named in "$@"; do
  name="${named%%=*}"
  awk -v name="$name" '$1 == name' "$work/rounds.txt" | awk '
    function median(column,   n, i, v, j, x) {
      n = 0
      for (i = 1; i <= NR; ++i) v[++n] = row[i, column]
      for (i = 2; i <= n; ++i) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; --j) v[j + 1] = v[j]; v[j + 1] = x }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { for (c = 1; c <= NF; ++c) row[NR, c] = $c }
    END { printf "%-8s %9.1f %9.1f %12.1f %9.0f %9.0f %11d\n", row[1, 1], median(3), median(4), median(5), median(6), median(7), row[1, 8] }'
done
awk '$9 ~ /errors/ { print $1 " answered errors: " $9 }' "$work/rounds.txt" | sort -u
digests="$(awk '$9 !~ /errors/ { print $9 }' "$work/rounds.txt" | sort -u | wc -l)"
if [ "$digests" -le 1 ]; then echo "every answer with data was the same bytes"; else
  echo "the answers differ:"; awk '{ print $1, $9 }' "$work/rounds.txt" | sort -u
fi
