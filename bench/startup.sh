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
# The timing itself is fathomly-startup-timer's: it starts the program and
# polls the port every 0.1 ms without starting a process per poll.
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

[[ -x "$bench_startup_timer" ]] || bench_die "$bench_startup_timer is missing; build it with" \
  "cmake --build $BENCH_BUILD --target fathomly-startup-timer"

# Starts PROGRAM once and prints the microseconds to its first answer.
time_one_start() {
  local program=$1 port config line
  port=$(bench_free_port)
  config=$bench_work/startup.yaml
  printf 'address: 127.0.0.1\nport: %s\nlog:\n  logpath: ""\nnextdns:\n  api_key: test-key\n  profile_id: abc123\n' \
    "$port" >"$config"
  line=$(NEXTDNS_CONFIG_PATH=$config "$bench_startup_timer" --port "$port" -- "$program" -c "$config") ||
    bench_die "$program did not answer /healthz"
  echo "${line#startup_us=}"
}

ms() { bench_calc "$1 / 1000"; }
median_of() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

timings=()
baseline_timings=()
for _ in $(seq "$runs"); do
  took=$(time_one_start "$bench_exporter_bin") || exit 1
  timings+=("$took")
  if [[ -n $baseline ]]; then
    took=$(time_one_start "$baseline") || exit 1
    baseline_timings+=("$took")
  fi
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
