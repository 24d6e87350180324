#!/usr/bin/env bash
# What one misbehaving client can make the exporter hold, all on 127.0.0.1:
#  1. endless chunked framing: one request whose chunk extension, or whose
#     trailer section, never ends, BYTES long (default 384 MiB) on plain
#     HTTP and TLS_BYTES (default 256 MiB) over TLS: the exporter's peak
#     resident memory (VmHWM, reset before) and the answer it gave;
#  2. what a connection that says nothing costs: HOLD (default 1,000) silent
#     connections, plain and over TLS (handshake done), resident memory
#     while they are held, per connection;
#  3. silent connections against the descriptor limit: one client opens
#     SILENT connections (default 4,000, more than the limit) and holds them
#     while /healthz is asked 20 times, one after another, with the exporter
#     started under "ulimit -Sn 1024" (the soft limit systemd sets; the hard
#     one stays) and under "ulimit -n 1024" (soft and hard: no room to raise
#     it): /healthz answers, errors and latency.
#
#   bench/hostile_clients.sh [--bytes B] [--tls-bytes B] [--hold N] [--silent N]
#
# BENCH_EXPORTER names another build of the exporter to measure (an older one
# may not answer at all: its figures are printed all the same). Exits with 1
# when a check fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bytes=$((384 << 20))
tls_bytes=$((256 << 20))
hold=1000
silent=4000
while (($#)); do
  case $1 in
    --bytes) bytes=$2; shift 2 ;;
    --tls-bytes) tls_bytes=$2; shift 2 ;;
    --hold) hold=$2; shift 2 ;;
    --silent) silent=$2; shift 2 ;;
    *) bench_die "unknown option $1 (--bytes B, --tls-bytes B, --hold N, --silent N)" ;;
  esac
done
bench_require_programs
bench_hostile_client=$BENCH_BUILD/bench/fathomly-hostile-client
[[ -x "$bench_hostile_client" ]] || bench_die "$bench_hostile_client is missing; build the" \
  "fathomly-hostile-client target in $BENCH_BUILD"
command -v openssl >/dev/null || bench_die "openssl is missing"
bench_machine
ulimit -n "$(ulimit -Hn)"

reset_peak() { echo 5 >"/proc/$exporter_pid/clear_refs"; }

# The exporter's certificate, for the runs over TLS.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$bench_work/exporter.key" -out "$bench_work/exporter.crt" 2>/dev/null
cat >"$bench_work/web-config.yml" <<YAML
tls_server_config:
  cert_file: exporter.crt
  key_file: exporter.key
YAML
use_tls() {
  bench_exporter_args=(--web.config.file "$bench_work/web-config.yml")
  bench_exporter_scheme=https
  bench_curl_args=(--cacert "$bench_work/exporter.crt")
}
use_plain() {
  bench_exporter_args=()
  bench_exporter_scheme=http
  bench_curl_args=()
}
tls_client_args=(--tls --ca-file "$bench_work/exporter.crt")

bench_start_mock 100

# --- 1. endless chunked framing -------------------------------------------
# flood NAME FRAMING BYTES [--tls ...]: on the exporter running.
flood() {
  local name=$1 framing=$2 flood_bytes=$3 before peak line
  shift 3
  before=$(bench_rss_kb "$exporter_pid")
  reset_peak
  line=$(timeout 120 "$bench_hostile_client" --port "$exporter_port" --framing "$framing" \
    --bytes "$flood_bytes" "$@" 2>&1 || true)
  peak=$(bench_peak_kb "$exporter_pid")
  echo "$name: $line; resident memory before $before kB, peak $peak kB"
  bench_check "$name: refused with 413" test "$(bench_field answer "$line")" = 413
  bench_check "$name: exporter still running" bench_alive "$exporter_pid"
  bench_result "${name}_rss_peak_kb" "$peak"
  bench_result "${name}_sent_bytes" "$(bench_field sent "$line")"
}

use_plain
bench_start_exporter
flood chunk_extension extension "$bytes"
flood trailers trailers "$bytes"
bench_stop_exporter
use_tls
bench_start_exporter
flood tls_chunk_extension extension "$tls_bytes" "${tls_client_args[@]}"
flood tls_trailers trailers "$tls_bytes" "${tls_client_args[@]}"
bench_stop_exporter

# --- 2. what a silent connection costs -------------------------------------
# hold_silent NAME [--tls ...]: on a fresh exporter, HOLD silent connections;
# the memory is read as soon as they are all open (well within the 10 s a
# connection has for its first request).
hold_silent() {
  local name=$1 before holding during out=$bench_work/hold.out pid
  shift
  bench_start_exporter
  sleep 1
  before=$(bench_rss_kb "$exporter_pid")
  "$bench_hostile_client" --port "$exporter_port" --hold "$hold" --hold-s 30 "$@" >"$out" 2>&1 &
  pid=$!
  bench_pids+=("$pid")
  bench_wait_for_line "$out" '^holding' 60 || bench_die "the connections were not opened"
  during=$(bench_rss_kb "$exporter_pid")
  holding=$(grep '^holding' "$out")
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$name: $holding; resident memory $before kB -> $during kB," \
    "$(bench_calc "($during - $before) / $(bench_field opened "$holding")") kB a connection"
  bench_check "$name: all $hold opened" test "$(bench_field opened "$holding")" = "$hold"
  bench_result "${name}_kb_per_connection" \
    "$(bench_calc "($during - $before) / $(bench_field opened "$holding")")"
  bench_stop_exporter
}

use_plain
hold_silent silent_plain
use_tls
hold_silent silent_tls "${tls_client_args[@]}"
use_plain

# --- 3. silent connections against the descriptor limit --------------------
# against_limit NAME NOFILE [soft]: the exporter started under that limit.
against_limit() {
  local name=$1 out=$bench_work/silent.out pid healthz nofile
  shift
  bench_start_exporter "$@"
  nofile=$(awk '/^Max open files/ {print $4 "/" $5}' "/proc/$exporter_pid/limits")
  "$bench_hold_connections" --port "$exporter_port" --count "$silent" --hold-s 60 \
    --connect-timeout-ms 2000 >"$out" 2>&1 &
  pid=$!
  bench_pids+=("$pid")
  bench_wait_for_line "$out" '^holding' 120 || bench_die "the connection holder did not finish"
  healthz=$("$bench_load_client" --url "$exporter_url/healthz" --requests 20 --timeout-s 10 \
    --duration-s 60 --expect '"status":"ok"' 2>&1 || true)
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$name (exporter's descriptor limit soft/hard $nofile): $(grep '^holding' "$out")" \
    "$(grep '^released' "$out" || true)"
  echo "  /healthz meanwhile: $healthz"
  bench_check "$name: /healthz answered all 20" test "$(bench_field ok "$healthz")" = 20
  bench_result "${name}_healthz_p50_ms" "$(bench_field p50_ms "$healthz")"
  bench_result "${name}_healthz_max_ms" "$(bench_field max_ms "$healthz")"
  bench_stop_exporter
}

against_limit silent_soft_1024 1024 soft
against_limit silent_hard_1024 1024

bench_end_checks
echo "hostile_clients: all checks passed"
