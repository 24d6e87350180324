#!/usr/bin/env bash
# gzip of a real scrape body with zlib, libdeflate and ISA-L: takes the
# OpenMetrics and the text body from the exporter against the mock API
# (ROWS rows per report), then runs bench/gzip_bench on them. Prints, per
# library and level, the median CPU time per body of REPS repetitions, the
# compressed size and the bytes of the library's state, then the size of each
# shared library and of the exporter.
#
#   bench/gzip_compare.sh [--rows ROWS] [--reps REPS]
#
# Needs gzip_bench in the build (cmake --build BUILD --target gzip_bench).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

rows=100
reps=15
while (($#)); do
  case $1 in
    --rows) rows=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    *) bench_die "unknown option $1 (--rows ROWS, --reps REPS)" ;;
  esac
done
gzip_bench=$BENCH_BUILD/bench/gzip_bench
[[ -x $gzip_bench ]] || bench_die "$gzip_bench is missing; cmake --build $BENCH_BUILD --target gzip_bench"

bench_machine
bench_start_mock "$rows"
bench_start_exporter
curl -fsS -m 10 -H 'Accept: application/openmetrics-text;version=1.0.0' \
  -o "$bench_work/openmetrics.txt" "$exporter_url/metrics" || bench_die "no OpenMetrics body"
curl -fsS -m 10 -o "$bench_work/text.txt" "$exporter_url/metrics" || bench_die "no text body"
bench_stop_exporter

"$gzip_bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$bench_work/gzip.json" --benchmark_out_format=json \
  "$bench_work/openmetrics.txt" "$bench_work/text.txt" >/dev/null
echo "| Body / library and level | CPU per body, median of $reps | Compressed | State |"
echo "|---|---|---|---|"
jq -r '.benchmarks[] | select(.aggregate_name == "median") |
  "| \(.run_name) (\(.in_bytes) B) | \(.cpu_time * 10 | round / 10) us | \(.out_bytes) B | \(.state_kib | round) KiB |"' \
  "$bench_work/gzip.json"

echo
echo "shared libraries (file size, text size):"
for lib in libz.so.1 libdeflate.so.0 libisal.so.2; do
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && !found {found = $NF} END {print found}')
  [[ -n $path ]] || continue
  printf '  %s: %s B, text %s B\n' "$lib" "$(stat -L -c %s "$path")" "$(size -A "$path" | awk '$1 == ".text" {print $2}')"
done
stripped=$bench_work/fathomly.stripped
strip -o "$stripped" "$bench_exporter_bin"
printf 'exporter %s: %s B stripped, links %s\n' "$bench_exporter_bin" "$(stat -c %s "$stripped")" \
  "$(objdump -p "$bench_exporter_bin" | awk '/NEEDED/ {print $2}' | tr '\n' ' ')"
