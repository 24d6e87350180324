#!/usr/bin/env bash
# What TLS and basic authentication on the exporter's port (--web.config.file)
# cost, against plain HTTP, all on 127.0.0.1:
#  1. wrk with 64 kept-alive connections against "/healthz" for DURATION
#     seconds: requests per second and latency, plain and with TLS + basic
#     authentication (the password check is remembered after the first
#     request, so this is the cost of the TLS records and of the check's
#     memory);
#  2. the same with "Connection: close": a TLS handshake for every request;
#  3. CPU per scrape of "/metrics" (mock API, 100 rows, no delay) over one
#     kept-alive connection, plain and with TLS + basic authentication.
#
#   bench/tls.sh [--duration SECONDS] [--connections N] [--scrapes N]
#
# Exits with 1 when any check fails (errors, refused requests, wrong bodies).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

duration=15
connections=64
scrapes=500
while (($#)); do
  case $1 in
    --duration) duration=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --scrapes) scrapes=$2; shift 2 ;;
    *) bench_die "unknown option $1 (--duration S, --connections N, --scrapes N)" ;;
  esac
done
for tool in wrk openssl perl curl; do
  command -v "$tool" >/dev/null || bench_die "$tool is missing: scripts/install-deps.sh --with-tests --with-bench"
done
bench_require_programs
bench_machine

user=prometheus
password=bench-password
bench_write_secured_web_config "$user" "$password"
authorization="Authorization: Basic $(printf '%s:%s' "$user" "$password" | base64)"

# Runs wrk against PATH with extra wrk arguments; prints one key=value line.
wrk_run() {
  local path=$1 out=$bench_work/wrk.out
  shift
  WRK_EXPECT='"status":"ok"' timeout $((duration + 30)) wrk -t2 -c"$connections" \
    -d"${duration}s" --timeout 10s --latency -s "$(dirname "$0")/wrk_expect.lua" "$@" \
    "$exporter_url$path" >"$out" 2>&1 || true
  awk '
    $1 == "50%" {p50 = $2} $1 == "99%" {p99 = $2}
    /requests in/ {requests = $1}
    /^Requests\/sec:/ {rps = $2}
    /Socket errors:/ {gsub(",", ""); socket = $4 + $6 + $8 + $10}
    /Non-2xx or 3xx responses:/ {non2xx = $5}
    /answers without expected text:/ {wrong = $5}
    END {printf "requests=%d rps=%s p50=%s p99=%s socket_errors=%d non2xx=%d wrong_body=%s\n",
      requests, rps, p50, p99, socket + 0, non2xx + 0, (wrong == "" ? "?" : wrong)}
  ' "$out"
}

# CPU milliseconds of the exporter per scrape, over SCRAPES scrapes made by
# one curl on one kept-alive connection (after 2 to warm up); the status of
# each goes to scrapes.out.
cpu_per_scrape_ms() {
  local urls=() before after
  for _ in $(seq "$1"); do urls+=(-o /dev/null "$exporter_url/metrics"); done
  curl -fsS -m 60 ${bench_curl_args[@]+"${bench_curl_args[@]}"} \
    -o /dev/null "$exporter_url/metrics" -o /dev/null "$exporter_url/metrics" >/dev/null ||
    bench_die "warm-up scrapes failed"
  before=$(bench_cpu_seconds "$exporter_pid")
  curl -fsS -m $((60 + $1)) ${bench_curl_args[@]+"${bench_curl_args[@]}"} \
    -w '%{http_code}\n' "${urls[@]}" >"$bench_work/scrapes.out" || bench_die "scrapes failed"
  after=$(bench_cpu_seconds "$exporter_pid")
  bench_calc "($after - $before) * 1000 / $1"
}

# One round against the exporter as it is set up now: MODE names the figures.
measure() {
  local mode=$1 line cpu_ms
  shift
  for variant in keepalive close; do
    local args=("$@")
    [[ $variant == close ]] && args+=(-H "Connection: close")
    line=$(wrk_run /healthz ${args[@]+"${args[@]}"})
    echo "$mode /healthz ($variant): $line"
    bench_check "$mode $variant: requests answered" test "$(bench_field requests "$line")" -gt 0
    bench_check "$mode $variant: no non-2xx answers" test "$(bench_field non2xx "$line")" -eq 0
    bench_check "$mode $variant: every body as expected" test "$(bench_field wrong_body "$line")" = 0
    bench_result "tls_${mode}_healthz_${variant}_rps" "$(bench_field rps "$line")"
    bench_result "tls_${mode}_healthz_${variant}_p99" "$(bench_field p99 "$line")"
  done
  cpu_ms=$(cpu_per_scrape_ms "$scrapes")
  bench_check "$mode: $scrapes scrapes answered 200" \
    test "$(grep -c '^200$' "$bench_work/scrapes.out")" -eq "$scrapes"
  echo "$mode: CPU per scrape $cpu_ms ms over $scrapes scrapes, RSS $(bench_rss_kb "$exporter_pid") kB"
  bench_result "tls_${mode}_scrape_cpu_ms" "$cpu_ms"
  bench_result "tls_${mode}_rss_kb" "$(bench_rss_kb "$exporter_pid")"
  bench_check "$mode: exporter still running" bench_alive "$exporter_pid"
}

bench_start_mock 100

# --- plain HTTP ------------------------------------------------------------
bench_start_exporter
measure plain
bench_stop_exporter

# --- TLS and basic authentication -----------------------------------------
bench_exporter_args=(--web.config.file="$bench_work/web-config.yml")
bench_exporter_scheme=https
bench_curl_args=(--cacert "$bench_work/exporter.crt" -u "$user:$password")
bench_start_exporter
refused=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$bench_work/exporter.crt" \
  "$exporter_url/healthz")
bench_check "without credentials: 401" test "$refused" = 401
measure secured -H "$authorization"
bench_stop_exporter

bench_end_checks
echo "tls: all checks passed"
