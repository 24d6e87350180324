#!/usr/bin/env bash
# Start-up time of the exporter: from starting the process to its first 200
# answer on "/healthz", RUNS times (default 20); prints the median, minimum and
# maximum in milliseconds. The exporter needs no API for this; each run stops
# its exporter before the next starts.
#
#   bench/startup.sh [--runs N] [--baseline PROGRAM]
#
# --baseline  another build of the exporter (today's, say) started in turn
#             with this one, run for run, so that both see the same machine;
#             its median and the ratio of the two are printed as well.
#
# Polls with bash's own /dev/tcp and waits between polls with a read that
# times out, so no process is started per poll: every 0.25 ms, for at most
# 10 s per run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

runs=20
baseline=""
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    *) bench_die "unknown option $1 (--runs N, --baseline PROGRAM)" ;;
  esac
done
[[ -x "$bench_exporter_bin" ]] || bench_die "$bench_exporter_bin is missing"
[[ -z $baseline || -x $baseline ]] || bench_die "$baseline is missing"

# A pipe that never carries data: reading it with a time-out is a sleep
# without a process.
exec {nap_fd}<> <(:)
nap() { read -r -t "$1" -u "$nap_fd" _ || true; }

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

# Starts PROGRAM once and prints the microseconds to its first answer.
time_one_start() {
  local program=$1 port config start answered=no
  port=$(bench_free_port)
  config=$bench_work/startup.yaml
  printf 'address: 127.0.0.1\nport: %s\nlog:\n  logpath: ""\nnextdns:\n  api_key: test-key\n  profile_id: abc123\n' \
    "$port" >"$config"
  start=$(now_us)
  NEXTDNS_CONFIG_PATH=$config "$program" -c "$config" >/dev/null 2>&1 &
  exporter_pid=$!
  bench_pids+=("$exporter_pid")
  for _ in $(seq 40000); do
    if healthz_answers "$port"; then
      answered=yes
      break
    fi
    bench_alive "$exporter_pid" || break
    nap 0.00025
  done
  local took_us=$(($(now_us) - start))
  bench_stop_exporter
  [[ $answered == yes ]] || bench_die "$program did not answer /healthz"
  echo "$took_us"
}

ms() { bench_calc "$1 / 1000"; }
median_of() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

timings=()
baseline_timings=()
for _ in $(seq "$runs"); do
  timings+=("$(time_one_start "$bench_exporter_bin")")
  [[ -z $baseline ]] || baseline_timings+=("$(time_one_start "$baseline")")
done

sorted=$(printf '%s\n' "${timings[@]}" | sort -n)
median=$(median_of "${timings[@]}")
echo "start-up to the first /healthz answer over $runs runs: median $(ms "$median") ms," \
  "min $(ms "$(head -n 1 <<<"$sorted")") ms, max $(ms "$(tail -n 1 <<<"$sorted")") ms"
bench_result startup_median_ms "$(ms "$median")"
if [[ -n $baseline ]]; then
  baseline_median=$(median_of "${baseline_timings[@]}")
  echo "baseline $baseline, in turn with it: median $(ms "$baseline_median") ms;" \
    "this build takes $(bench_calc "$median / $baseline_median") of its time"
  bench_result startup_baseline_median_ms "$(ms "$baseline_median")"
fi
