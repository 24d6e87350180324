#!/usr/bin/env bash
# The bound on the API client's HTTP/1.1 connections, chosen by measurement:
# the time of one scrape's nine report calls, all asked for at once, for each
# bound, against the mock API over HTTPS with a fixed delay per answer.
#
#   bench/pool_bound.sh [--scrapes N] [--delay-ms D] [--bounds 1,2,3,5,9]
set -euo pipefail
source "$(dirname "$0")/lib.sh"

scrapes=200
delay_ms=50
bounds=1,2,3,5,9
while (($#)); do
  case $1 in
    --scrapes) scrapes=$2; shift 2 ;;
    --delay-ms) delay_ms=$2; shift 2 ;;
    --bounds) bounds=$2; shift 2 ;;
    *) bench_die "unknown option $1 (--scrapes N, --delay-ms D, --bounds LIST)" ;;
  esac
done

pool_bound_bin=$BENCH_BUILD/bench/fathomly-pool-bound
[[ -x $pool_bound_bin ]] || bench_die "$pool_bound_bin is missing; build the target fathomly-pool-bound"
bench_machine
bench_start_mock 100 --no-h2 # the bound is HTTP/1.1's: over HTTP/2 one connection carries a batch
bench_mock_config "{\"report\":\"*\",\"delay_ms\":$delay_ms}"
echo "delay $delay_ms ms per answer, $scrapes scrapes per bound"
"$pool_bound_bin" --base-url "https://127.0.0.1:$mock_https_port" --ca-file "$bench_work/ca.pem" \
  --scrapes "$scrapes" --bounds "$bounds"
