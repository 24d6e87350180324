#!/usr/bin/env bash
# A scrape answers before Prometheus gives up: the time of one scrape with
# X-Prometheus-Scrape-Timeout-Seconds against a slow mock API, and how many
# reports it carries. Two cases:
#   - every answer takes D ms (default 1200): nine answers one after another
#     would be 10.8 s, past a 10 s timeout; all at once they are one delay;
#   - one report never answers: the scrape answers at the timeout less
#     --web.timeout-offset (0.5 s) with the other eight.
#
#   bench/scrape_deadline.sh [--delay-ms D] [--timeout-s T] [--scrapes N] [--no-h2]
#
# Targets (T = 10): all nine reports within 2 s in the first case; the other
# eight by 9.6 s in the second.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

delay_ms=1200
timeout_s=10
scrapes=3
mock_args=()
while (($#)); do
  case $1 in
    --delay-ms) delay_ms=$2; shift 2 ;;
    --timeout-s) timeout_s=$2; shift 2 ;;
    --scrapes) scrapes=$2; shift 2 ;;
    --no-h2) mock_args=(--no-h2); shift ;;
    *) bench_die "unknown option $1 (--delay-ms D, --timeout-s T, --scrapes N, --no-h2)" ;;
  esac
done

for program in "$bench_exporter_bin" "$bench_mock_bin"; do
  [[ -x $program ]] || bench_die "$program is missing; build the targets fathomly and fathomly-mock-api"
done
bench_machine
bench_start_mock 100 "${mock_args[@]}"
bench_start_exporter

# One scrape with the header: prints "<seconds> <reports up> <nextdns_up>".
timed_scrape() {
  local body
  body=$(curl -sS -m 60 -H "X-Prometheus-Scrape-Timeout-Seconds: $timeout_s" \
    -w '\ntime_total=%{time_total}\n' "$exporter_url/metrics")
  printf '%s %s %s\n' "$(sed -n 's/^time_total=//p' <<<"$body")" \
    "$(grep -c '^nextdns_report_up{.*} 1$' <<<"$body" || true)" \
    "$(sed -n 's/^nextdns_up //p' <<<"$body")"
}

run_case() { # run_case NAME: prints each scrape and the slowest
  local name=$1 i line worst=0
  for i in $(seq "$scrapes"); do
    line=$(timed_scrape)
    echo "$name: scrape $i: $line (seconds, reports up, nextdns_up)"
    worst=$(awk -v a="$worst" -v b="${line%% *}" 'BEGIN {print (b > a) ? b : a}')
  done
  bench_result "deadline_${name}_worst_s" "$worst"
  echo "$name: slowest $worst s"
}

bench_mock_config "{\"report\":\"*\",\"delay_ms\":$delay_ms}"
run_case slow_answers
bench_mock_config '{"report":"*"}'
bench_mock_config '{"report":"devices","never_answer":true}'
run_case one_never_answers
