#!/usr/bin/env bash
# Scrape time, CPU per scrape and resident memory of the exporter against the
# mock NextDNS API with full reports (100 rows each) and a fixed delay per
# answer. One client, one keep-alive connection, scrapes one after another.
#
#   bench/scrape_bench.sh [--scrapes N] [--delay-ms D] [--rows R] [--plain-text] [--no-h2]
#
# --no-h2 makes the mock's HTTPS port speak HTTP/1.1 only.
#
# Scrapes ask for OpenMetrics with gzip, as a Prometheus server does;
# --plain-text asks for the classic text format without compression.
#
# Reports the median and 99th-percentile scrape time against the floor (one
# delay: the reports are fetched all at once), the exporter's CPU time per
# scrape, the API connections the mock saw, and its resident memory idle (1 s
# after start), after N scrapes and after another N. Targets: median at most
# 1.5 delays plus 12 ms, under 2 ms CPU per scrape, at most 6 MiB resident
# idle and 7 MiB after 1,000 scrapes, and not growing.
# Exits with 1 when a scrape failed or a target was missed.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

scrapes=1000
delay_ms=5
rows=100
format_args=(--accept "application/openmetrics-text;version=1.0.0" --gzip)
mock_args=()
while (($#)); do
  case $1 in
    --scrapes) scrapes=$2; shift 2 ;;
    --delay-ms) delay_ms=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --plain-text) format_args=(); shift ;;
    --no-h2) mock_args=(--no-h2); shift ;;
    *) bench_die "unknown option $1 (--scrapes N, --delay-ms D, --rows R, --plain-text, --no-h2)" ;;
  esac
done

bench_require_programs
bench_machine
bench_start_mock "$rows" "${mock_args[@]}"
bench_mock_config "{\"report\":\"*\",\"delay_ms\":$delay_ms}"
bench_start_exporter
sleep 1
rss_idle=$(bench_rss_kb "$exporter_pid")

# Each run of the client is bounded by the count and by a time cap well
# above what the scrapes need (10 s per scrape would be the API's limit).
scrape_run() {
  "$bench_load_client" --url "$exporter_url/metrics" --requests "$1" --concurrency 1 "${format_args[@]}" \
    --expect "nextdns_up 1" --timeout-s 30 --duration-s "$((60 + $1 * 2))"
}

# The same calls as a scrape's, one for each report, made straight to the
# mock by one curl over one keep-alive connection, ROUNDS times: what the API
# side costs on this machine without the exporter. Prints the median time of
# one scrape's calls in ms.
direct_scrape_calls_ms() {
  local rounds=$1 base="https://127.0.0.1:$mock_https_port/profiles/abc123/analytics" args=() r
  local reports
  mapfile -t reports < <(bench_mock_reports)
  for r in warm-up $(seq "$rounds"); do
    for report in "${reports[@]}"; do
      [[ $report == *"?"* ]] && url="$base/$report&from=86400&limit=100" ||
        url="$base/$report?from=86400&limit=100"
      args+=(-o /dev/null "$url")
      [[ $r == warm-up ]] && break # one call opens the connection
    done
  done
  curl -s -m $((30 + rounds * 5)) --cacert "$bench_work/ca.pem" -H 'X-Api-Key: test-key' \
    -w '%{time_total}\n' "${args[@]}" |
    awk -v calls="${#reports[@]}" \
      'NR > 1 {sum += $1; if ((NR - 1) % calls == 0) {print sum * 1000; sum = 0}}' | sort -n |
    awk '{v[NR] = $1} END {printf "%.3f", v[int((NR + 1) / 2)]}'
}

# Warm-up: the first scrape opens the connection to the API and pays its TLS
# handshake; the figures below are for the steady state.
scrape_run 5 >/dev/null || bench_die "warm-up scrapes failed"

cpu_before=$(bench_cpu_seconds "$exporter_pid")
first=$(scrape_run "$scrapes") || bench_die "scrapes failed: $first"
cpu_after=$(bench_cpu_seconds "$exporter_pid")
rss_first=$(bench_rss_kb "$exporter_pid")

second=$(scrape_run "$scrapes") || bench_die "second round of scrapes failed: $second"
rss_second=$(bench_rss_kb "$exporter_pid")
bench_alive "$exporter_pid" || bench_die "the exporter died"
# Kept-alive connections carry every scrape: count the handshakes, and the
# HTTPS connections (HTTP/2 ones among them).
stats=$(bench_mock_stats)
handshakes=$(jq -r .handshakes <<<"$stats")
https_connections=$(jq -r '.https_connections // "?"' <<<"$stats")
h2_connections=$(jq -r '.h2_connections // "?"' <<<"$stats")
direct_ms=$(direct_scrape_calls_ms 50)
rss_split=$(awk '/^RssAnon:/ {a = $2} /^RssFile:/ {f = $2} END {printf "anonymous %d kB, files %d kB", a, f}' \
  "/proc/$exporter_pid/status")

report_count=$(bench_mock_reports | wc -l)
floor_ms=$delay_ms
p50=$(bench_field p50_ms "$first")
p99=$(bench_field p99_ms "$first")
over_floor_pct=$(bench_calc "($p50 - $floor_ms) * 100 / $floor_ms")
overhead_ms=$(bench_calc "$p50 - $direct_ms")
cpu_ms=$(bench_calc "($cpu_after - $cpu_before) * 1000 / $scrapes")
growth_kb=$((rss_second - rss_first))

# Memory counts as not growing when the second round adds less than 2% of
# what the first round left (allocator noise); a leak of even 1 kB per scrape
# would add 1 MB per 1,000 scrapes.
verdict() { if (($(awk "BEGIN {print ($1) ? 1 : 0}"))); then echo met; else echo MISSED; fi; }
scrape_verdict=$(verdict "$p50 <= $floor_ms * 1.5 + 12")
cpu_verdict=$(verdict "$cpu_ms < 2")
idle_verdict=$(verdict "$rss_idle <= 6144")
rss_verdict=$(verdict "$rss_first <= 7168")
growth_verdict=$(verdict "$growth_kb < $rss_first * 0.02")

cat <<REPORT
scrapes: $scrapes after 5 warm-up, delay $delay_ms ms per answer, $rows rows per report
first round:  $first
second round: $second
scrape time: median $p50 ms, p99 $p99 ms, floor $floor_ms ms (one answer's delay), median ${over_floor_pct}% over the floor (target at most 1.5 delays + 12 ms: $scrape_verdict)
the $report_count calls straight to the mock (curl, keep-alive, median of 50): $direct_ms ms; the exporter adds $overhead_ms ms to that
CPU per scrape: $cpu_ms ms ($cpu_before s -> $cpu_after s over $scrapes scrapes; target < 2 ms: $cpu_verdict)
TLS handshakes with the API for all $((2 * scrapes + 5)) scrapes: $handshakes; HTTPS connections $https_connections, of them HTTP/2 $h2_connections
resident memory: idle $rss_idle kB (target <= 6144 kB: $idle_verdict), after $scrapes scrapes $rss_first kB (target <= 7168 kB: $rss_verdict), after $((2 * scrapes)) $rss_second kB (growth $growth_kb kB: $growth_verdict); at the end $rss_split
REPORT

bench_result scrape_count "$scrapes"
bench_result scrape_delay_ms "$delay_ms"
bench_result scrape_floor_ms "$floor_ms"
bench_result scrape_p50_ms "$p50"
bench_result scrape_p99_ms "$p99"
bench_result scrape_over_floor_pct "$over_floor_pct"
bench_result scrape_direct_ms "$direct_ms"
bench_result scrape_overhead_ms "$overhead_ms"
bench_result scrape_cpu_ms "$cpu_ms"
bench_result scrape_handshakes "$handshakes"
bench_result scrape_https_connections "$https_connections"
bench_result scrape_h2_connections "$h2_connections"
bench_result scrape_verdict "$scrape_verdict"
bench_result cpu_verdict "$cpu_verdict"
bench_result rss_verdict "$rss_verdict"
bench_result idle_verdict "$idle_verdict"
bench_result growth_verdict "$growth_verdict"
bench_result rss_idle_kb "$rss_idle"
bench_result rss_after_scrapes_kb "$rss_first"
bench_result rss_after_twice_kb "$rss_second"

[[ "$scrape_verdict$cpu_verdict$idle_verdict$rss_verdict$growth_verdict" == metmetmetmetmet ]]
