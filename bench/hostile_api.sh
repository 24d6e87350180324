#!/usr/bin/env bash
# The exporter against an API server that misbehaves on one report (domains),
# or on all eight list reports:
# for each misbehaviour a fresh exporter scrapes once, and the script reports
# the scrape's wall time, its status and nextdns_up, the exporter's peak
# resident memory (VmHWM in /proc/PID/status), the size of the /metrics
# answer and how many bytes the exporter logged.
#
#   bench/hostile_api.sh [--scrape-timeout S] [--cases NAME,NAME...]
#
# The scrape is given up by curl after S seconds (default 60): an exporter
# without a whole-call deadline would otherwise scrape for ever. Cases:
#   normal           the mock's usual answers, for comparison
#   endless_body     a chunked body that never ends, at full speed
#   body_50mb        a valid 50 MB JSON answer
#   endless_trickle  a body without end, one byte a millisecond
#   endless_interim  "100 Continue" answers without end, at full speed
#   padded_chunks    a body without end at full speed that grows slowly (one
#                    byte a chunk after 8,000 bytes of chunk extension)
#   failed_5mb       a 500 answer with a 5 MB body (what reaches the log)
#   empty_rows       a 4 MiB answer of 1.4 million rows "{}"
#   repeated_rows    a 4 MiB answer of one row repeated tens of thousands of
#                    times
#   eight_full       a 4 MiB answer of distinct rows in each of the eight list
#                    reports at once
#   one_at_cap       the most the caps let through in one report: 1,000
#                    distinct rows whose first text is 4,000 bytes long (4 MB)
#   eight_at_cap     the most the caps let through: in each of the eight list
#                    reports 1,000 distinct rows whose first text is 4,000
#                    bytes long (4 MB), all served
set -euo pipefail
source "$(dirname "$0")/lib.sh"

scrape_timeout=60
cases=normal,endless_body,body_50mb,endless_trickle,endless_interim,padded_chunks,failed_5mb
cases+=,empty_rows,repeated_rows,eight_full,one_at_cap,eight_at_cap
while (($#)); do
  case $1 in
    --scrape-timeout) scrape_timeout=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    *) bench_die "unknown option $1 (--scrape-timeout S, --cases A,B)" ;;
  esac
done
for program in "$bench_exporter_bin" "$bench_mock_bin"; do
  [[ -x "$program" ]] || bench_die "$program is missing; build the targets fathomly and fathomly-mock-api"
done

# Just under the 4 MiB limit on an answer's body.
full_body=4194303

# The mock's behaviours for a case, one JSON object a line.
behaviour() {
  case $1 in
    normal) echo '{"report":"domains"}' ;;
    endless_body) echo '{"report":"domains","endless_body":true}' ;;
    body_50mb) echo '{"report":"domains","body_bytes":52428800}' ;;
    endless_trickle) echo '{"report":"domains","endless_body":true,"trickle_ms":1}' ;;
    endless_interim) echo '{"report":"domains","endless_interim":true}' ;;
    padded_chunks) echo '{"report":"domains","endless_body":true,"chunk_padding":8000}' ;;
    failed_5mb) echo '{"report":"domains","status":500,"body_bytes":5242880}' ;;
    empty_rows) echo "{\"report\":\"domains\",\"rows\":\"empty\",\"body_bytes\":$full_body}" ;;
    repeated_rows) echo "{\"report\":\"domains\",\"rows\":\"repeated\",\"body_bytes\":$full_body}" ;;
    eight_full)
      for report in "${list_reports[@]}"; do
        echo "{\"report\":\"$report\",\"body_bytes\":$full_body}"
      done
      ;;
    one_at_cap) echo "{\"report\":\"domains\",\"body_bytes\":$full_body,\"row_count\":1000,\"text_bytes\":4000}" ;;
    eight_at_cap)
      for report in "${list_reports[@]}"; do
        echo "{\"report\":\"$report\",\"body_bytes\":$full_body,\"row_count\":1000,\"text_bytes\":4000}"
      done
      ;;
    *) bench_die "unknown case $1" ;;
  esac
}

bench_machine
bench_start_mock
# Every report but status, whose rows are reduced to three totals: the
# reports whose rows each become a series (the "eight" cases fill them all).
mapfile -t list_reports < <(bench_mock_reports | cut -d'?' -f1 | grep -vx status)
printf '%-16s %10s %6s %10s %12s %12s %12s\n' case scrape_s status up peak_rss_mib metrics_bytes log_bytes
IFS=, read -r -a names <<<"$cases"
for name in "${names[@]}"; do
  configs=$(behaviour "$name")
  curl -fsS -m 5 -X POST "http://127.0.0.1:$mock_http_port/_mock/reset" >/dev/null
  while read -r config; do
    bench_mock_config "$config"
  done <<<"$configs"
  bench_start_exporter
  : >"$bench_work/metrics"
  start=$EPOCHREALTIME
  status=$(curl -s -m "$scrape_timeout" -o "$bench_work/metrics" -w '%{http_code}' \
    "$exporter_url/metrics" || true)
  took=$(bench_calc "$EPOCHREALTIME - $start")
  up=$(sed -n 's/^nextdns_up \(.*\)$/\1/p' "$bench_work/metrics" 2>/dev/null || true)
  # The process lives on after a scrape that curl gave up on: its peak so far.
  peak_kb=$(bench_peak_kb "$exporter_pid")
  metrics_bytes=$(wc -c <"$bench_work/metrics" 2>/dev/null || echo 0)
  log_bytes=$(($(wc -c <"$bench_work/exporter.err") + $(wc -c <"$bench_work/exporter.out")))
  printf '%-16s %10s %6s %10s %12s %12s %12s\n' "$name" "$took" "$status" "${up:--}" \
    "$(bench_calc "$peak_kb / 1024")" "$metrics_bytes" "$log_bytes"
  bench_result "hostile_${name}_scrape_s" "$took"
  bench_result "hostile_${name}_peak_rss_mib" "$(bench_calc "$peak_kb / 1024")"
  bench_stop_exporter
  rm -f "$bench_work/metrics"
done
