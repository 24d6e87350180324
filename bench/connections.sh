#!/usr/bin/env bash
# Connections the exporter must survive, all on 127.0.0.1:
#  1. IDLE kept-alive connections (default 10,000), each answered once, held
#     open: "/healthz" and "/metrics" still answer, and the server drops none
#     of them (a kept-alive connection may wait 5 minutes for its next
#     request; one that never sends a request is closed after 10 s).
#  2. A flood of FLOOD silent connections (default 1,000) against an exporter
#     run under "ulimit -n LIMIT" (default 256, soft and hard): it keeps
#     running, closes the oldest silent connections to make room, so that
#     "/healthz" is still answered during the flood, and serves normally
#     once the flood is gone.
#  3. SLOW clients (default 50) sending a request one byte every 100 ms: they
#     hold up nobody; "/healthz" keeps its 99th percentile under 10 ms and a
#     scrape still succeeds meanwhile; every slow client gets its answer.
#
#   bench/connections.sh [--idle N] [--flood N] [--limit N] [--slow N]
#
# Exits with 1 when any check fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

idle=10000
flood=1000
limit=256
slow=50
while (($#)); do
  case $1 in
    --idle) idle=$2; shift 2 ;;
    --flood) flood=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    --slow) slow=$2; shift 2 ;;
    *) bench_die "unknown option $1 (--idle N, --flood N, --limit N, --slow N)" ;;
  esac
done
bench_require_programs
bench_machine
ulimit -n "$(ulimit -Hn)" # the exporter of part 1 needs room for IDLE sockets


healthz_run() { # healthz_run COUNT
  "$bench_load_client" --url "$exporter_url/healthz" --requests "$1" --timeout-s 10 \
    --duration-s 60 --expect '"status":"ok"' 2>&1 || true
}
scrape_run() { # scrape_run COUNT
  "$bench_load_client" --url "$exporter_url/metrics" --requests "$1" --timeout-s 30 \
    --duration-s 120 --expect 'nextdns_up 1' 2>&1 || true
}

# Starts the connection holder in the background and waits until its
# connects are done. Sets holder_pid and holder_out.
start_holder() { # start_holder COUNT HOLD_SECONDS [HOLDER OPTIONS...]
  holder_out=$bench_work/holder.$1.out
  "$bench_hold_connections" --port "$exporter_port" --count "$1" --hold-s "$2" \
    --connect-timeout-ms 2000 "${@:3}" >"$holder_out" 2>&1 &
  holder_pid=$!
  bench_pids+=("$holder_pid")
  bench_wait_for_line "$holder_out" '^holding' 120 || bench_die "the connection holder did not finish connecting"
}
stop_holder() {
  kill -TERM "$holder_pid" 2>/dev/null || true
  wait "$holder_pid" 2>/dev/null || true
}

bench_start_mock 100

# --- 1. idle connections -------------------------------------------------
bench_start_exporter
rss_before=$(bench_rss_kb "$exporter_pid")
start_holder "$idle" 300 --request /healthz
holding=$(grep '^holding' "$holder_out")
asked=$(grep '^asked' "$holder_out" || true)
rss_holding=$(bench_rss_kb "$exporter_pid")
healthz=$(healthz_run 200)
scrapes=$(scrape_run 5)
stop_holder
released=$(grep '^released' "$holder_out" || true)
echo "$idle kept-alive connections: $asked; $holding; exporter RSS $rss_before kB -> $rss_holding kB"
echo "  /healthz while held: $healthz"
echo "  /metrics while held: $scrapes"
echo "  at release: $released"
bench_check "all $idle connections opened" test "$(bench_field opened "$holding")" = "$idle"
bench_check "all $idle answered once" test "$(bench_field answered "$asked")" = "$idle"
bench_check "none dropped by the server" test "$(bench_field still_open "$released")" = "$idle"
bench_check "/healthz answered all 200" test "$(bench_field ok "$healthz")" = 200
bench_check "/metrics answered all 5 with nextdns_up 1" test "$(bench_field ok "$scrapes")" = 5
bench_check "exporter still running" bench_alive "$exporter_pid"
bench_result idle_connections "$idle"
bench_result idle_rss_kb "$rss_holding"
bench_result idle_healthz_p99_ms "$(bench_field p99_ms "$healthz")"

# --- 3. slow clients (same exporter) ------------------------------------
slow_out=$bench_work/slow.out
"$bench_slow_clients" --port "$exporter_port" --clients "$slow" --byte-interval-ms 100 \
  --timeout-s 60 >"$slow_out" 2>&1 &
slow_pid=$!
bench_pids+=("$slow_pid")
sleep 0.5
healthz=$("$bench_load_client" --url "$exporter_url/healthz" --requests 100000000 \
  --duration-s 4 --pause-ms 2 --timeout-s 10 --expect '"status":"ok"' 2>&1 || true)
scrapes=$(scrape_run 3)
wait "$slow_pid" || true
slow_line=$(head -n 1 "$slow_out")
echo "$slow clients sending one byte every 100 ms: $slow_line"
echo "  /healthz meanwhile: $healthz"
echo "  /metrics meanwhile: $scrapes"
bench_check "every slow client answered 200" test "$(bench_field ok "$slow_line")" = "$slow"
bench_check "/healthz: no errors" test "$(bench_field errors "$healthz")" = 0
bench_check "/healthz p99 under 10 ms" awk "BEGIN {exit !($(bench_field p99_ms "$healthz") < 10)}"
bench_check "/metrics answered all 3" test "$(bench_field ok "$scrapes")" = 3
bench_result slow_clients_healthz_p99_ms "$(bench_field p99_ms "$healthz")"
bench_stop_exporter

# --- 2. flood beyond the descriptor limit -------------------------------
bench_start_exporter "$limit"
start_holder "$flood" 300
holding=$(grep '^holding' "$holder_out")
during=$(curl -s -m 5 -o /dev/null -w '%{http_code}' "$exporter_url/healthz" || true)
alive_during=no
bench_alive "$exporter_pid" && alive_during=yes
stop_holder
released=$(grep '^released' "$holder_out" || true)
recovery_start=$(date +%s%N)
bench_wait_until_serving "$exporter_url/healthz" 30 || true
recovery_ms=$((($(date +%s%N) - recovery_start) / 1000000))
healthz=$(healthz_run 200)
scrapes=$(scrape_run 5)
echo "flood of $flood connections at ulimit -n $limit: $holding; $released"
echo "  /healthz during the flood: HTTP ${during:-none}"
echo "  serving again ${recovery_ms} ms after the flood was gone"
echo "  /healthz after: $healthz"
echo "  /metrics after: $scrapes"
bench_check "exporter kept running during the flood" test "$alive_during" = yes
bench_check "/healthz answered during the flood" test "$during" = 200
bench_check "exporter still running after the flood" bench_alive "$exporter_pid"
bench_check "/healthz answered all 200 after the flood" test "$(bench_field ok "$healthz")" = 200
bench_check "/metrics answered all 5 after the flood" test "$(bench_field ok "$scrapes")" = 5
bench_result flood_recovery_ms "$recovery_ms"
bench_stop_exporter

bench_end_checks
echo "connections: all checks passed"
