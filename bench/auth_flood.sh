#!/usr/bin/env bash
# What a flood of wrong passwords does to a scraper whose credentials are
# already remembered, with TLS and basic authentication on the exporter's
# port (--web.config.file, a cost-10 bcrypt hash, what htpasswd -B makes).
# For each flood size (wrk, kept-alive connections, every request with a
# password not sent a moment ago, so that each needs bcrypt), while the
# flood runs:
#  1. /healthz with the right credentials, one request after another on one
#     kept-alive connection (curl): p50, p99 and max;
#  2. the same with a new connection, and so a TLS handshake, per request;
#  3. the flood's own answers: how many, all of them 401.
# Each figure is bounded in time by the flood's duration, so an exporter
# whose I/O threads run bcrypt gives fewer probes, each as slow as it is.
#
#   bench/auth_flood.sh [--duration SECONDS] [--floods 0,8,48]
#
# BENCH_EXPORTER names another build of the exporter (an older one, to
# compare). Exits with 1 when a check fails (a probe refused, a wrong
# password let through).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

duration=10
floods=0,8,48
while (($#)); do
  case $1 in
    --duration) duration=$2; shift 2 ;;
    --floods) floods=$2; shift 2 ;;
    *) bench_die "unknown option $1 (--duration S, --floods N,N,...)" ;;
  esac
done
for tool in wrk openssl perl curl; do
  command -v "$tool" >/dev/null || bench_die "$tool is missing: scripts/install-deps.sh --with-tests --with-bench"
done
for program in "$bench_exporter_bin" "$bench_mock_bin"; do
  [[ -x $program ]] || bench_die "$program is missing: cmake --build $BENCH_BUILD --target fathomly fathomly-mock-api"
done
bench_machine

user=prometheus
password=bench-password
bench_write_secured_web_config "$user" "$password"
# The flood's Authorization values: 200,000 wrong passwords, none twice.
# shellcheck disable=SC2016 # a perl program
perl -MMIME::Base64 -e 'print "Basic ", encode_base64("$ARGV[0]:wrong-$_-" . int(rand(1e9)), ""),
  "\n" for 1..200000' "$user" >"$bench_work/wrong.txt"

bench_exporter_args=(--web.config.file="$bench_work/web-config.yml")
bench_exporter_scheme=https
bench_curl_args=(--cacert "$bench_work/exporter.crt" -u "$user:$password")

# Percentiles of the seconds in FILE (one per line) as milliseconds:
# "count=N p50=X p99=Y max=Z".
summary() {
  sort -g "$1" | awk '{v[NR] = $1 * 1000}
    END {
      if (NR == 0) {print "count=0 p50=- p99=- max=-"; exit}
      i50 = int(NR * 0.50); if (i50 < 1) i50 = 1
      i99 = int(NR * 0.99 + 0.999); if (i99 > NR) i99 = NR
      printf "count=%d p50=%.1f p99=%.1f max=%.1f\n", NR, v[i50], v[i99], v[NR]
    }'
}

# Probes /healthz with the right credentials until the time (date +%s.%N)
# given; NEW_CONNECTION=1 opens a connection per request. Writes the seconds
# of each answered probe to FILE and counts the others.
probe() {
  local until=$1 new_connection=$2 file=$3 left urls=()
  : >"$file"
  if ((new_connection)); then
    while left=$(bench_calc "$until - $(date +%s.%N)") && [[ $left != -* ]]; do
      curl -s -o /dev/null -m "$left" "${bench_curl_args[@]}" -w '%{http_code} %{time_total}\n' \
        "$exporter_url/healthz" >>"$file.raw" 2>/dev/null || true
    done
  else
    # One curl, one kept-alive connection; the line of each answer goes to
    # standard error at once, so that those before the time-out are kept.
    for _ in $(seq 2000); do urls+=(-o /dev/null "$exporter_url/healthz"); done
    left=$(bench_calc "$until - $(date +%s.%N)")
    timeout "$left" curl -s "${bench_curl_args[@]}" \
      -w '%{stderr}%{http_code} %{time_total}\n' "${urls[@]}" 2>>"$file.raw" >/dev/null || true
  fi
  touch "$file.raw"
  awk '$1 == 200 {print $2}' "$file.raw" >"$file"
  awk '$1 != 200 && $1 != "000"' "$file.raw" | wc -l >"$file.refused"
}

bench_start_mock 100
bench_start_exporter
IFS=, read -r -a flood_sizes <<<"$floods"
for connections in "${flood_sizes[@]}"; do
  # The right credentials checked once, then remembered.
  curl -fsS -m 30 -o /dev/null "${bench_curl_args[@]}" "$exporter_url/healthz" ||
    bench_die "the right credentials were refused"
  if ((connections > 0)); then
    WRK_AUTH_FILE=$bench_work/wrong.txt timeout $((duration + 30)) wrk -t2 \
      -c"$connections" -d"${duration}s" --timeout 30s \
      -s "$(dirname "$0")/wrk_wrong_passwords.lua" "$exporter_url/healthz" \
      >"$bench_work/flood.out" 2>&1 &
    flood_pid=$!
    bench_pids+=("$flood_pid")
    sleep 1 # the flood is under way
  fi
  start=$(date +%s.%N)
  half=$(bench_calc "$start + ($duration - 1) / 2")
  end=$(bench_calc "$start + $duration - 1.5")
  probe "$half" 0 "$bench_work/keepalive"
  probe "$end" 1 "$bench_work/close"
  keepalive=$(summary "$bench_work/keepalive")
  close=$(summary "$bench_work/close")
  flood="requests=0 refused=0 other=0"
  if ((connections > 0)); then
    wait "$flood_pid" || true
    flood=$(awk '/requests in/ {requests = $1}
      /^refused:/ {refused = $2; other = $4}
      END {printf "requests=%d refused=%d other=%d\n", requests, refused, other}' \
      "$bench_work/flood.out")
  fi
  echo "flood of $connections connections: /healthz kept alive: $keepalive; new connections: $close; flood: $flood"
  bench_check "$connections: no probe refused" \
    test "$(($(cat "$bench_work/keepalive.refused") + $(cat "$bench_work/close.refused")))" -eq 0
  bench_check "$connections: every wrong password refused" test "$(bench_field other "$flood")" -eq 0
  bench_check "$connections: exporter still running" bench_alive "$exporter_pid"
  for kind in keepalive close; do
    line=$(eval echo "\$$kind")
    for field in count p50 p99 max; do
      bench_result "auth_flood_${connections}_${kind}_$field" "$(bench_field "$field" "$line")"
    done
  done
  bench_result "auth_flood_${connections}_requests" "$(bench_field requests "$flood")"
  rm -f "$bench_work"/keepalive* "$bench_work"/close*
done
bench_stop_exporter

bench_end_checks
echo "auth_flood: all checks passed"
