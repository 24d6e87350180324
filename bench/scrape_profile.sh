#!/usr/bin/env bash
# Where a scrape's CPU goes: runs bench/scrape_bench.sh with the exporter
# under `perf record` (call graphs by DWARF unwinding, HZ samples a second of
# CPU) for the two shapes of scrape, OpenMetrics with gzip and the text format
# without, and attributes the samples to the stages of a scrape
# (bench/perf_stages.py). perf comes from Debian's linux-perf.
#
#   bench/scrape_profile.sh [--scrapes N] [--hz HZ] [--keep DIR]
#
# --keep keeps perf's data files in DIR (for perf report).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

scrapes=1000
hz=1999
keep=
while (($#)); do
  case $1 in
    --scrapes) scrapes=$2; shift 2 ;;
    --hz) hz=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    *) bench_die "unknown option $1 (--scrapes N, --hz HZ, --keep DIR)" ;;
  esac
done
command -v perf >/dev/null || bench_die "perf is missing (apt-get install linux-perf)"
bench_require_programs
out=${keep:-$bench_work}
mkdir -p "$out"

# The exporter as scrape_bench.sh starts it, under perf.
wrapper=$bench_work/perf-exporter
cat >"$wrapper" <<WRAPPER
#!/usr/bin/env bash
exec perf record -q -F $hz --call-graph dwarf,16384 -o "\$PERF_DATA" -- "$bench_exporter_bin" "\$@"
WRAPPER
chmod +x "$wrapper"

for shape in openmetrics-gzip text; do
  args=()
  [[ $shape == text ]] && args=(--plain-text)
  # The benchmark's own CPU figure counts perf, not the exporter; its two
  # rounds and the warm-up make 2 N + 5 scrapes.
  PERF_DATA=$out/$shape.data BENCH_EXPORTER=$wrapper \
    "$(dirname "$0")/scrape_bench.sh" --scrapes "$scrapes" --delay-ms 0 "${args[@]}" >/dev/null || true
  echo "== $shape ($((2 * scrapes + 5)) scrapes, mock without delay)"
  echo "| Stage | Share of the exporter's CPU | Per scrape |"
  echo "|---|---|---|"
  perf script -i "$out/$shape.data" -F tid,ip,sym 2>/dev/null |
    python3 "$(dirname "$0")/perf_stages.py" "$hz" "$((2 * scrapes + 5))"
done
