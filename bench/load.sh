#!/usr/bin/env bash
# Load on the exporter, all on 127.0.0.1:
#  1. wrk with 64 connections against "/healthz" and against "/metrics" (mock
#     API without delay), DURATION seconds each: no errors, no crash, resident
#     memory before and after; requests per second and latency percentiles.
#  2. 50 scrapes in flight at once against a mock that waits 200 ms before
#     every answer: all complete with "nextdns_up 1", while "/healthz" is
#     asked continuously and keeps its 99th percentile under 10 ms.
#
#   bench/load.sh [--duration SECONDS] [--connections N] [--inflight N]
#
# Both measure the scrape path itself, so the exporter runs without the bound
# on scrapes in flight (--web.max-requests=0): 64 connections and 50 scrapes
# are more than its default of 40 lets in. bench/scrape_limit.sh measures the
# bound.
#
# Exits with 1 when any check fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

duration=60
connections=64
inflight=50
while (($#)); do
  case $1 in
    --duration) duration=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --inflight) inflight=$2; shift 2 ;;
    *) bench_die "unknown option $1 (--duration S, --connections N, --inflight N)" ;;
  esac
done
command -v wrk >/dev/null || bench_die "wrk is missing: scripts/install-deps.sh --with-bench"
bench_require_programs
bench_machine
bench_exporter_args=(--web.max-requests=0)


# Runs wrk against PATH, prints its figures as one key=value line.
wrk_run() {
  local path=$1 expect=$2 out=$bench_work/wrk.out
  WRK_EXPECT=$expect timeout $((duration + 30)) wrk -t2 -c"$connections" -d"${duration}s" \
    --timeout 10s --latency -s "$(dirname "$0")/wrk_expect.lua" "$exporter_url$path" >"$out" 2>&1 ||
    true
  awk '
    $1 == "50%" {p50 = $2} $1 == "90%" {p90 = $2} $1 == "99%" {p99 = $2}
    /requests in/ {requests = $1}
    /^Requests\/sec:/ {rps = $2}
    /Socket errors:/ {gsub(",", ""); socket = $4 + $6 + $8 + $10}
    /Non-2xx or 3xx responses:/ {non2xx = $5}
    /answers without expected text:/ {wrong = $5}
    END {printf "requests=%d rps=%s p50=%s p90=%s p99=%s socket_errors=%d non2xx=%d wrong_body=%s\n",
      requests, rps, p50, p90, p99, socket + 0, non2xx + 0, (wrong == "" ? "?" : wrong)}
  ' "$out"
}

# --- 1. wrk against /healthz and /metrics --------------------------------
bench_start_mock 100
bench_start_exporter
rss_start=$(bench_rss_kb "$exporter_pid")
echo "wrk: $connections connections, ${duration}s each, exporter RSS at start $rss_start kB"

for target in healthz metrics; do
  expect='"status":"ok"'
  [[ $target == metrics ]] && expect='nextdns_up 1'
  line=$(wrk_run "/$target" "$expect")
  rss=$(bench_rss_kb "$exporter_pid" 2>/dev/null || echo 0)
  echo "/$target: $line rss_after_kb=$rss"
  bench_check "/$target answered (requests > 0)" test "$(bench_field requests "$line")" -gt 0
  bench_check "/$target: no socket errors" test "$(bench_field socket_errors "$line")" -eq 0
  bench_check "/$target: no non-2xx answers" test "$(bench_field non2xx "$line")" -eq 0
  bench_check "/$target: every body as expected" test "$(bench_field wrong_body "$line")" = 0
  bench_check "exporter still running" bench_alive "$exporter_pid"
  bench_result "wrk_${target}_rps" "$(bench_field rps "$line")"
  bench_result "wrk_${target}_p50" "$(bench_field p50 "$line")"
  bench_result "wrk_${target}_p99" "$(bench_field p99 "$line")"
  bench_result "wrk_${target}_rss_kb" "$rss"
done
# Resident memory once the load is gone: a second metrics round must not
# leave the process larger than the first did (grown by under 10%).
rss_after_first=$(bench_rss_kb "$exporter_pid")
line=$(wrk_run /metrics 'nextdns_up 1')
rss_after_second=$(bench_rss_kb "$exporter_pid")
echo "/metrics again: $line rss_after_kb=$rss_after_second"
bench_check "memory flat: $rss_after_first kB -> $rss_after_second kB" \
  test "$rss_after_second" -lt $((rss_after_first + rss_after_first / 10))
bench_result wrk_rss_start_kb "$rss_start"
bench_result wrk_rss_first_kb "$rss_after_first"
bench_result wrk_rss_end_kb "$rss_after_second"
grep -i 'panic\|abort\|terminate' "$bench_work/exporter.err" && bench_check "no crash messages" false

# --- 2. scrapes in flight against a slow API -----------------------------
bench_mock_config '{"report":"*","delay_ms":200}'
healthz_out=$bench_work/healthz_poll.out
"$bench_load_client" --url "$exporter_url/healthz" --requests 100000000 --duration-s 120 \
  --pause-ms 2 --expect '"status":"ok"' >"$healthz_out" 2>&1 &
poller_pid=$!
bench_pids+=("$poller_pid")
sleep 0.5
scrapes=$("$bench_load_client" --url "$exporter_url/metrics" --requests "$inflight" \
  --concurrency "$inflight" --timeout-s 60 --duration-s 90 --expect 'nextdns_up 1' 2>&1) || true
kill -TERM "$poller_pid" 2>/dev/null || true
wait "$poller_pid" 2>/dev/null || true
healthz=$(head -n 1 "$healthz_out")
echo "$inflight scrapes at once, 200 ms per API answer (floor 1.8 s): $scrapes"
echo "/healthz meanwhile: $healthz"
bench_check "all $inflight scrapes answered with nextdns_up 1" \
  test "$(bench_field ok "$scrapes")" = "$inflight"
bench_check "they ran at once (wall time under 3 x the floor)" \
  awk "BEGIN {exit !($(bench_field wall_s "$scrapes") < 5.4)}"
bench_check "/healthz: no errors" test "$(bench_field errors "$healthz")" = 0
bench_check "/healthz p99 under 10 ms" awk "BEGIN {exit !($(bench_field p99_ms "$healthz") < 10)}"
bench_check "exporter still running" bench_alive "$exporter_pid"
bench_result inflight_wall_s "$(bench_field wall_s "$scrapes")"
bench_result inflight_healthz_p99_ms "$(bench_field p99_ms "$healthz")"

bench_end_checks
echo "load: all checks passed"
