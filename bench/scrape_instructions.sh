#!/usr/bin/env bash
# Instructions the exporter's own process runs per scrape, counted by
# valgrind's callgrind: unlike CPU time, the count does not move with the
# machine's load, so two builds compare on a shared or virtual machine. The
# kernel's work (socket calls) is not in it.
#
#   bench/scrape_instructions.sh [--scrapes N] [--plain-text]
#
# The exporter runs under callgrind against the mock (100 rows per report, no
# delay) twice: once for N scrapes and once for 2N; the difference over N is
# the count per scrape, without start-up and shutdown. OpenMetrics with gzip,
# as Prometheus asks, unless --plain-text. BENCH_EXPORTER names another build.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

scrapes=100
accept="application/openmetrics-text;version=1.0.0"
gzip=--gzip
expect="nextdns_up 1"
while (($#)); do
  case $1 in
    --scrapes) scrapes=$2; shift 2 ;;
    --plain-text) accept="text/plain;version=0.0.4"; gzip=""; shift ;;
    *) bench_die "unknown option $1 (--scrapes N, --plain-text)" ;;
  esac
done
command -v valgrind >/dev/null || bench_die "valgrind is missing (scripts/install-deps.sh --with-bench)"
bench_require_programs

exporter=$(realpath "$bench_exporter_bin")
bench_start_mock 100

# Prints the instructions callgrind counted over a run with COUNT scrapes.
instructions_for() {
  local count=$1 profile=$bench_work/callgrind.$1
  bench_use_callgrind "$exporter" "$profile"
  bench_start_exporter
  "$bench_load_client" --url "$exporter_url/metrics" --requests "$count" --concurrency 1 \
    --accept "$accept" $gzip --expect "$expect" --timeout-s 60 --duration-s 600 >/dev/null ||
    bench_die "scrapes under callgrind failed"
  bench_stop_callgrind "$profile"
  awk '/^summary:/ {print $2}' "$profile"
}

once=$(instructions_for "$scrapes")
twice=$(instructions_for $((2 * scrapes)))
printf 'instructions per scrape (%s%s): %s\n' "$accept" "${gzip:+, gzip}" \
  "$(bench_calc "($twice - $once) / $scrapes")"
