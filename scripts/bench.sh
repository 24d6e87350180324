#!/usr/bin/env bash
# Runs every benchmark of fathomly and writes a small Markdown table:
# encoding and JSON decoding (Google Benchmark), scrape time against the
# floor, CPU per scrape, resident memory idle and after N scrapes, start-up
# time to the first "/healthz" answer, throughput under wrk, the cost of TLS
# and basic authentication on the exporter's port, the connection checks and
# the bound on scrapes in flight. All traffic stays on 127.0.0.1; every script stops what
# it starts.
#
#   scripts/bench.sh [--out FILE] [--scrapes N] [--duration S] [--no-build]
#                    [--baseline PROGRAM]
#
# --out       where the table goes (default build-bench/bench-results.md)
# --scrapes   scrapes of the scrape benchmark (default 1000)
# --duration  seconds of each wrk run (default 15)
# --no-build  use the programs already in the build directory
# --baseline  another build of the exporter (today's, say): start-up is timed
#             in turn with it, and its median shown beside this build's
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build-bench}
out=$build/bench-results.md
scrapes=1000
duration=15
do_build=yes
baseline_args=()
while (($#)); do
  case $1 in
    --out) out=$2; shift 2 ;;
    --scrapes) scrapes=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --no-build) do_build=no; shift ;;
    --baseline) baseline_args=(--baseline "$2"); shift 2 ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
done

if [[ $do_build == yes ]]; then
  scripts/install-deps.sh --with-tests --with-bench
  # -Wno-error=restrict: g++ 12 at -O3 reports a false -Wrestrict inside
  # std::string's operator+ (seen in src/flags/help.cpp); it stays a warning.
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DFATHOMLY_BUILD_BENCH=ON \
    -DCMAKE_CXX_FLAGS="-Wno-error=restrict" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target fathomly fathomly-mock-api fathomly-load-client \
    fathomly-hold-connections fathomly-slow-clients fathomly-endless-heads fathomly-startup-timer \
    fathomly-hostile-client \
    encode_bench decode_bench
fi
BENCH_BUILD=$(cd "$build" && pwd)
export BENCH_BUILD

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export BENCH_RESULTS=$work/results
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$BENCH_RESULTS"
status=0

# Google Benchmark results as "name|time unit" lines. CPU time, not wall
# time: on a shared machine wall time mostly measures the neighbours.
micro() { # micro PROGRAM
  local json
  json=$work/$(basename "$1").json
  "$1" --benchmark_out="$json" --benchmark_out_format=json >&2
  jq -r '.benchmarks[] | "\(.name)|\(.cpu_time | . * 100 | round / 100) \(.time_unit) CPU"' "$json"
}
micro_rows=$(
  micro "$BENCH_BUILD/bench/encode_bench" | sed 's/^/Exposition, 1,000 series: /'
  micro "$BENCH_BUILD/bench/decode_bench" | sed 's/^/JSON decoding: /'
)

echo "== scrape benchmark" >&2
bench/scrape_bench.sh --scrapes "$scrapes" --delay-ms 5 >&2 || status=1
echo "== start-up" >&2
bench/startup.sh --runs 20 "${baseline_args[@]}" >&2 || status=1
echo "== load" >&2
bench/load.sh --duration "$duration" >&2 || status=1
echo "== TLS and basic authentication" >&2
bench/tls.sh --duration "$duration" >&2 || status=1
echo "== connections" >&2
bench/connections.sh >&2 || status=1
echo "== memory after bursts" >&2
bench/memory_burst.sh >&2 || status=1
echo "== scrapes in flight" >&2
bench/scrape_limit.sh >&2 || status=1
echo "== hostile clients" >&2
bench/hostile_clients.sh >&2 || status=1
echo "== a flood of wrong passwords" >&2
bench/auth_flood.sh --duration "$duration" >&2 || status=1

r() { sed -n "s/^$1=//p" "$BENCH_RESULTS" | tail -n 1; }
{
  echo "| Benchmark | Result | Target |"
  echo "|---|---|---|"
  while IFS='|' read -r name time; do
    echo "| $name | $time | |"
  done <<<"$micro_rows"
  echo "| Scrape time, median / p99 ($(r scrape_count) scrapes, 100 rows, $(r scrape_delay_ms) ms per API answer) | $(r scrape_p50_ms) / $(r scrape_p99_ms) ms, floor $(r scrape_floor_ms) ms, median $(r scrape_over_floor_pct)% over | within 10% of the floor: $(r scrape_verdict) |"
  echo "| The same nine calls straight to the mock (curl, keep-alive, median of 50) | $(r scrape_direct_ms) ms; the scrape median minus this: $(r scrape_overhead_ms) ms | |"
  echo "| TLS handshakes with the API over all scrapes of the benchmark | $(r scrape_handshakes) | 1 (one keep-alive connection) |"
  echo "| CPU per scrape | $(r scrape_cpu_ms) ms | < 2 ms: $(r cpu_verdict) |"
  echo "| Resident memory idle, 1 s after start | $(r rss_idle_kb) kB | <= 6,144 kB: $(r idle_verdict) |"
  echo "| Resident memory after $(r scrape_count) / $((2 * $(r scrape_count))) scrapes, OpenMetrics with gzip | $(r rss_after_scrapes_kb) / $(r rss_after_twice_kb) kB | <= 7,168 kB: $(r rss_verdict); not growing: $(r growth_verdict) |"
  baseline_ms=$(r startup_baseline_median_ms)
  if [[ -n $baseline_ms ]]; then
    startup_verdict=$(awk "BEGIN {print ($(r startup_median_ms) <= 10 && $(r startup_median_ms) <= $baseline_ms / 4) ? \"met\" : \"MISSED\"}")
    echo "| Start-up to first /healthz answer (median of 20, in turn with the baseline) | $(r startup_median_ms) ms; baseline $baseline_ms ms | <= 10 ms and <= a quarter of the baseline: $startup_verdict |"
  else
    echo "| Start-up to first /healthz answer (median of 20) | $(r startup_median_ms) ms | <= 10 ms |"
  fi
  echo "| Throughput /healthz, wrk 64 connections ${duration} s | $(r wrk_healthz_rps) req/s, p50 $(r wrk_healthz_p50), p99 $(r wrk_healthz_p99) | no errors |"
  echo "| Throughput /metrics, wrk 64 connections ${duration} s, API without delay | $(r wrk_metrics_rps) req/s, p50 $(r wrk_metrics_p50), p99 $(r wrk_metrics_p99) | no errors |"
  echo "| Resident memory under wrk: idle / after the first /metrics run / after a second | $(r wrk_rss_start_kb) / $(r wrk_rss_first_kb) / $(r wrk_rss_end_kb) kB | flat at the end |"
  echo "| 50 scrapes at once, 200 ms per API answer: wall time / /healthz p99 meanwhile | $(r inflight_wall_s) s / $(r inflight_healthz_p99_ms) ms | all succeed / < 10 ms |"
  echo "| /healthz, wrk 64 kept-alive connections ${duration} s: plain HTTP / TLS + basic auth | $(r tls_plain_healthz_keepalive_rps) / $(r tls_secured_healthz_keepalive_rps) req/s, p99 $(r tls_plain_healthz_keepalive_p99) / $(r tls_secured_healthz_keepalive_p99) | no errors |"
  echo "| /healthz, wrk 64 connections ${duration} s, a new connection per request: plain HTTP / TLS + basic auth | $(r tls_plain_healthz_close_rps) / $(r tls_secured_healthz_close_rps) req/s | no errors |"
  echo "| CPU per scrape over one kept-alive connection: plain HTTP / TLS + basic auth | $(r tls_plain_scrape_cpu_ms) / $(r tls_secured_scrape_cpu_ms) ms | |"
  echo "| 10,000 idle connections: resident memory / /healthz p99 | $(r idle_rss_kb) kB / $(r idle_healthz_p99_ms) ms | all held, served |"
  echo "| 50 clients sending one byte per 100 ms: /healthz p99 meanwhile | $(r slow_clients_healthz_p99_ms) ms | < 10 ms |"
  echo "| Flood of 1,000 connections at ulimit -n 256: serving again after | $(r flood_recovery_ms) ms | keeps running, recovers |"
  echo "| 300 connections sending 1 MiB of a never-ending head: resident memory before / peak / 2 s / 10 s after | $(r heads_rss_before_kb) / $(r heads_rss_peak_kb) / $(r heads_rss_after_2s_kb) / $(r heads_rss_after_10s_kb) kB | within 20 % of before 10 s after |"
  echo "| 30 scrapes at once, 100 ms per API answer: resident memory before / peak / 2 s / 10 s after | $(r scrapes_rss_before_kb) / $(r scrapes_rss_peak_kb) / $(r scrapes_rss_after_2s_kb) / $(r scrapes_rss_after_10s_kb) kB | within 20 % of before 10 s after |"
  echo "| 200 probes at once, 1 s per API answer, default --web.max-requests (40): threads at rest / peak; API calls in the first 6 s; probes answered / refused | $(r limit_threads_at_rest) / $(r limit_threads_peak); $(r limit_api_calls_window); $(r limit_probes_ok) / $(r limit_probes_refused) | peak <= at rest + 40 |"
  echo "| 16 connections scraping /metrics for 6 s, API without delay: API calls a second | $(r limit_fast_api_calls_per_s) | |"
  echo "| Peak resident memory under one endless chunk extension / endless trailers: plain HTTP; over TLS | $(r chunk_extension_rss_peak_kb) / $(r trailers_rss_peak_kb) kB; $(r tls_chunk_extension_rss_peak_kb) / $(r tls_trailers_rss_peak_kb) kB | refused at 8 KiB of framing |"
  echo "| Resident memory per silent connection: plain / TLS after the handshake | $(r silent_plain_kb_per_connection) / $(r silent_tls_kb_per_connection) kB | |"
  echo "| 20 /healthz while one client holds 4,000 silent connections, ulimit -n 1024 (soft and hard): p50 / max | $(r silent_hard_1024_healthz_p50_ms) / $(r silent_hard_1024_healthz_max_ms) ms | all answered |"
  echo "| /healthz with remembered credentials over TLS under 48 connections of wrong passwords, kept alive: p50 / max | $(r auth_flood_48_keepalive_p50) / $(r auth_flood_48_keepalive_max) ms | never behind bcrypt |"
} >"$work/table.md"
mkdir -p "$(dirname "$out")"
cp "$work/table.md" "$out"
cat "$out"
printf 'machine: %s cores, %s, %s MiB memory; load average %s\n' "$(nproc)" \
  "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)" \
  "$(awk '/^MemTotal:/ {printf "%d", $2 / 1024}' /proc/meminfo)" \
  "$load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
echo "bench: table written to $out" >&2
exit "$status"
