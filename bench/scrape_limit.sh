#!/usr/bin/env bash
# The bound on scrapes in flight (--web.max-requests), all on 127.0.0.1, each
# part on a fresh exporter:
#  1. PROBES probes of /probe at once (default 200), one per connection,
#     against a mock that waits DELAY ms before every answer (default 1000;
#     a probe makes one call per report, one after another): the exporter's peak
#     thread count (Threads in /proc/PID/status, sampled every 20 ms), the
#     API calls the mock received in the first WINDOW seconds (default 6),
#     how many probes were answered 200 and how many were refused, and the
#     time /healthz takes meanwhile.
#  2. CONNECTIONS keep-alive connections (default 16) scraping /metrics one
#     request after another for WINDOW seconds against a mock without delay:
#     API calls per second at the mock, scrapes answered per second, refusals.
#
#   bench/scrape_limit.sh [--probes N] [--delay-ms D] [--window S]
#                         [--connections N] [--max-requests N] [--no-checks]
#
# --max-requests passes --web.max-requests=N to the exporter; without it the
# exporter runs with its default, 40, which the checks assume. --no-checks
# measures a build from before the bound (BENCH_EXPORTER=...): no flag is
# passed and nothing is checked. Otherwise exits with 1 when a check fails:
# the peak thread count stays within the threads at rest plus the bound, the
# API calls of part 1 within what the bound allows in the window, and every
# probe is answered, 200 or 503.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

probes=200
delay_ms=1000
window=6
connections=16
max_requests=
checks=yes
while (($#)); do
  case $1 in
    --probes) probes=$2; shift 2 ;;
    --delay-ms) delay_ms=$2; shift 2 ;;
    --window) window=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --max-requests) max_requests=$2; shift 2 ;;
    --no-checks) checks=no; shift ;;
    *) bench_die "unknown option $1 (--probes N, --delay-ms D, --window S, --connections N," \
      "--max-requests N, --no-checks)" ;;
  esac
done
bench_require_programs
bench_machine
[[ -z $max_requests ]] || bench_exporter_args=("--web.max-requests=$max_requests")
# The bound the checks assume: the flag's value, else the exporter's default.
bound=${max_requests:-40}
echo "exporter: $bench_exporter_bin ${bench_exporter_args[*]+"${bench_exporter_args[*]}"}"

threads_of() { awk '/^Threads:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
api_calls() { bench_mock_stats | jq '.requests'; }

# Samples the exporter's thread count every 20 ms into FILE until killed.
sample_threads() {
  local pid=$1 file=$2
  while kill -0 "$pid" 2>/dev/null; do
    threads_of "$pid" >>"$file"
    sleep 0.02
  done
}

bench_start_mock 100

# --- 1. probes at once against a slow API --------------------------------
bench_start_exporter
# One probe first, so that the API connection and the first scrape thread
# exist: what stays at rest afterwards is the baseline.
curl -fsS -m 30 -o /dev/null "$exporter_url/probe?target=abc123" || bench_die "the first probe failed"
sleep 0.2
threads_at_rest=$(threads_of "$exporter_pid")
bench_mock_config "{\"report\":\"*\",\"delay_ms\":$delay_ms}"
calls_before=$(api_calls)

samples=$bench_work/threads.samples
: >"$samples"
sample_threads "$exporter_pid" "$samples" &
sampler_pid=$!
bench_pids+=("$sampler_pid")
# Enough time for every probe let in to finish: one answer of DELAY ms for
# each report.
probe_timeout=$(($(bench_mock_reports | wc -l) * delay_ms / 1000 + 30))
"$bench_load_client" --url "$exporter_url/probe?target=abc123" --requests "$probes" \
  --concurrency "$probes" --timeout-s "$probe_timeout" --duration-s "$probe_timeout" \
  --expect 'nextdns_up 1' >"$bench_work/probes.out" 2>&1 &
probes_pid=$!
bench_pids+=("$probes_pid")
sleep 1
healthz_s=$(curl -fsS -m 10 -o /dev/null -w '%{time_total}' "$exporter_url/healthz" || echo failed)
sleep $((window - 1))
calls_in_window=$(($(api_calls) - calls_before))
wait "$probes_pid" || true
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
probes_line=$(grep "^requests=" "$bench_work/probes.out" || true)
peak_threads=$(sort -n "$samples" | tail -n 1)
calls_total=$(($(api_calls) - calls_before))
answered=$(bench_field ok "$probes_line")
not_ok=$(bench_field errors "$probes_line")
refused=$(curl -fsS -m 30 "$exporter_url/metrics" | awk '$1 == "fathomly_scrapes_refused_total" {print $2}')
echo "$probes probes at once, $delay_ms ms per API answer:"
echo "  threads: at rest $threads_at_rest, peak $peak_threads"
echo "  API calls: $calls_in_window in the first ${window}s, $calls_total in all"
echo "  probes: ${answered:-?} answered 200, ${not_ok:-?} not (refused: ${refused:-not counted})"
echo "  /healthz meanwhile: ${healthz_s}s"
echo "  load client: $probes_line"
bench_result limit_threads_at_rest "$threads_at_rest"
bench_result limit_threads_peak "$peak_threads"
bench_result limit_api_calls_window "$calls_in_window"
bench_result limit_probes_ok "$answered"
bench_result limit_probes_refused "${refused:-}"
if [[ $checks == yes ]]; then
  bench_check "peak threads ($peak_threads) within $threads_at_rest at rest + $bound" \
    test "$peak_threads" -le $((threads_at_rest + bound))
  # Each probe in flight makes one call per DELAY ms, the first at once; one
  # more for the time the window overruns while it is read.
  most_calls=$((bound * (window * 1000 / delay_ms + 2)))
  bench_check "API calls in ${window}s ($calls_in_window) within $most_calls" \
    test "$calls_in_window" -le "$most_calls"
  bench_check "every probe answered: 200 or counted as refused" \
    test "$((answered + refused))" -eq "$probes"
  bench_check "/healthz answered meanwhile" test "$healthz_s" != failed
fi
bench_check "exporter still running" bench_alive "$exporter_pid"
bench_stop_exporter

# --- 2. a few connections scraping in a loop against a fast API ----------
bench_mock_config '{"report":"*"}'
bench_start_exporter
calls_before=$(api_calls)
scrapes_line=$("$bench_load_client" --url "$exporter_url/metrics" --requests 100000000 \
  --concurrency "$connections" --timeout-s 30 --duration-s "$window" 2>/dev/null) || true
calls=$(($(api_calls) - calls_before))
wall=$(bench_field wall_s "$scrapes_line")
echo "$connections connections scraping /metrics for ${window}s, no API delay:"
echo "  API calls: $calls, $(bench_calc "$calls / $wall") a second"
echo "  scrapes: $(bench_field ok "$scrapes_line") answered 200," \
  "$(bench_field errors "$scrapes_line") not; $(bench_field rps "$scrapes_line") requests a second"
bench_result limit_fast_api_calls_per_s "$(bench_calc "$calls / $wall")"
bench_check "exporter still running" bench_alive "$exporter_pid"

bench_end_checks
echo "scrape_limit: done"
