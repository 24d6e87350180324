#!/usr/bin/env bash
# Whether the exporter gives memory back after a burst, all on 127.0.0.1:
#  1. HEADS connections (default 300) each send HEAD_BYTES (default 1 MiB) of
#     a request head that never ends; once the exporter has taken all of it
#     they wait S seconds (default 1), then close. Then the same on a fresh
#     exporter, closing S seconds after the bytes were handed to the system,
#     with the exporter still reading them ("heads_early");
#  2. SCRAPES scrapes of /metrics at once (default 30), the mock answering
#     every report after DELAY ms (default 100).
# For each burst: resident memory (VmRSS) before, its peak (VmHWM, reset
# before the burst through /proc/PID/clear_refs), and 2 s and 10 s after the
# burst ended (the connections closed, the scrapes answered). Target: 10 s
# after, within 20 % of before.
#
#   bench/memory_burst.sh [--heads N] [--head-bytes B] [--hold-s S] [--scrapes N]
#                         [--delay-ms D]
#
# The heads must be sent within the exporter's limit on how long a first
# request head may take (10 s from the accept). BENCH_EXPORTER names another build of the exporter to
# measure (the helpers still come from BENCH_BUILD). Exits with 1 when a check
# failed or a target was missed.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

heads=300
head_bytes=$((1 << 20))
hold_s=1
scrapes=30
delay_ms=100
while (($#)); do
  case $1 in
    --heads) heads=$2; shift 2 ;;
    --head-bytes) head_bytes=$2; shift 2 ;;
    --hold-s) hold_s=$2; shift 2 ;;
    --scrapes) scrapes=$2; shift 2 ;;
    --delay-ms) delay_ms=$2; shift 2 ;;
    *) bench_die "unknown option $1 (--heads N, --head-bytes B, --hold-s S, --scrapes N, --delay-ms D)" ;;
  esac
done
bench_require_programs
[[ -x "$bench_endless_heads" ]] || bench_die "$bench_endless_heads is missing; build the" \
  "fathomly-endless-heads target in $BENCH_BUILD"
bench_machine
ulimit -n "$(ulimit -Hn)"


reset_peak() { echo 5 >"/proc/$exporter_pid/clear_refs"; }

# Prints the figures of one burst and checks them: report NAME BEFORE PEAK
# AFTER_2S AFTER_10S. Records them for the results table too.
report() {
  local name=$1 before=$2 peak=$3 after2=$4 after10=$5
  echo "$name: resident memory before $before kB, peak $peak kB," \
    "2 s after $after2 kB, 10 s after $after10 kB" \
    "($(bench_calc "100 * ($after10 - $before) / $before") % over before)"
  bench_check "$name: 10 s after, within 20 % of before" \
    awk "BEGIN {exit !($after10 <= $before * 1.2)}"
  bench_result "${name}_rss_before_kb" "$before"
  bench_result "${name}_rss_peak_kb" "$peak"
  bench_result "${name}_rss_after_2s_kb" "$after2"
  bench_result "${name}_rss_after_10s_kb" "$after10"
}

scrape_run() { # scrape_run COUNT CONCURRENCY
  "$bench_load_client" --url "$exporter_url/metrics" --requests "$1" --concurrency "$2" \
    --timeout-s 30 --duration-s 120 --expect 'nextdns_up 1' 2>&1 || true
}

# Each burst gets an exporter of its own, started and warmed up by a few
# scrapes: what every scrape needs once (the API connection, the first
# exposition) is not counted as the burst's.
start_warm_exporter() {
  bench_start_exporter
  local warm
  warm=$(scrape_run 3 1)
  bench_check "warm-up scrapes answered" test "$(bench_field ok "$warm")" = 3
  sleep 2
}

# --- 1. request heads that never end -----------------------------------
# heads_burst NAME [--close-at-once]: on a fresh exporter.
heads_burst() {
  local name=$1 before after2 after10 peak sent heads_out=$bench_work/$1.out heads_pid
  shift
  start_warm_exporter
  before=$(bench_rss_kb "$exporter_pid")
  reset_peak
  "$bench_endless_heads" --port "$exporter_port" --count "$heads" --head-bytes "$head_bytes" \
    --hold-s "$hold_s" --timeout-s 50 "$@" >"$heads_out" 2>&1 &
  heads_pid=$!
  bench_pids+=("$heads_pid")
  bench_wait_for_line "$heads_out" '^sent' 60 || bench_die "the endless heads were not sent"
  wait "$heads_pid" || true
  sleep 2
  after2=$(bench_rss_kb "$exporter_pid")
  sleep 8
  after10=$(bench_rss_kb "$exporter_pid")
  peak=$(bench_peak_kb "$exporter_pid")
  sent=$(grep '^sent' "$heads_out")
  echo "$heads connections sending $head_bytes bytes of a head that never ends $*: $sent"
  bench_check "$name: every head sent in full" test "$(bench_field complete "$sent")" = "$heads"
  report "$name" "$before" "$peak" "$after2" "$after10"
  bench_check "exporter still running" bench_alive "$exporter_pid"
  bench_stop_exporter
}

bench_start_mock 100
bench_mock_config "{\"report\":\"*\",\"delay_ms\":$delay_ms}"
# Closed once the exporter has read every byte, then closed while it is still
# reading them: the frees then mix with allocations, which fragments the heap.
heads_burst heads
heads_burst heads_early --close-at-once

# --- 2. scrapes at once --------------------------------------------------
start_warm_exporter
before=$(bench_rss_kb "$exporter_pid")
reset_peak
scrapes_line=$(scrape_run "$scrapes" "$scrapes")
sleep 2
after2=$(bench_rss_kb "$exporter_pid")
sleep 8
after10=$(bench_rss_kb "$exporter_pid")
peak=$(bench_peak_kb "$exporter_pid")
echo "$scrapes scrapes at once, $delay_ms ms per API answer: $scrapes_line"
bench_check "every scrape answered with nextdns_up 1" test "$(bench_field ok "$scrapes_line")" = "$scrapes"
report scrapes "$before" "$peak" "$after2" "$after10"

bench_check "exporter still running" bench_alive "$exporter_pid"
bench_stop_exporter

bench_end_checks
echo "memory_burst: all checks passed"
