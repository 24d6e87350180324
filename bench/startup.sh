#!/usr/bin/env bash
# Start-up time of the exporter: from starting the process to its first 200
# answer on "/healthz", RUNS times (default 20); prints the median, minimum and
# maximum in milliseconds. The exporter needs no API for this; each run stops
# its exporter before the next starts.
#
#   bench/startup.sh [--runs N]
#
# Polls with bash's own /dev/tcp (no process per poll), every 2 ms, for at
# most 10 s per run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

runs=20
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    *) bench_die "unknown option $1 (--runs N)" ;;
  esac
done
[[ -x "$bench_exporter_bin" ]] || bench_die "$bench_exporter_bin is missing"

# True once PORT answers "GET /healthz" with status 200.
healthz_answers() {
  local port=$1 status_line=""
  { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || return 1
  printf 'GET /healthz HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  read -r -t 2 status_line <&3 || true
  exec 3>&-
  [[ $status_line == "HTTP/1."?" 200 "* ]]
}

# Microseconds since the epoch, from bash's clock (no process started).
now_us() { local t=${EPOCHREALTIME/./}; echo "$t"; }

timings=()
for run in $(seq "$runs"); do
  port=$(bench_free_port)
  config=$bench_work/startup.yaml
  printf 'address: 127.0.0.1\nport: %s\nlog:\n  logpath: ""\nnextdns:\n  api_key: test-key\n  profile_id: abc123\n' \
    "$port" >"$config"
  start=$(now_us)
  NEXTDNS_CONFIG_PATH=$config "$bench_exporter_bin" -c "$config" >/dev/null 2>&1 &
  exporter_pid=$!
  bench_pids+=("$exporter_pid")
  answered=no
  for _ in $(seq 5000); do
    if healthz_answers "$port"; then
      answered=yes
      break
    fi
    bench_alive "$exporter_pid" || break
    sleep 0.002
  done
  took_us=$(($(now_us) - start))
  bench_stop_exporter
  [[ $answered == yes ]] || bench_die "run $run: the exporter did not answer /healthz"
  timings+=("$took_us")
done

sorted=$(printf '%s\n' "${timings[@]}" | sort -n)
median=$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")
ms() { bench_calc "$1 / 1000"; }
echo "start-up to the first /healthz answer over $runs runs: median $(ms "$median") ms," \
  "min $(ms "$(head -n 1 <<<"$sorted")") ms, max $(ms "$(tail -n 1 <<<"$sorted")") ms"
bench_result startup_median_ms "$(ms "$median")"
