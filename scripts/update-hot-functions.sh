#!/usr/bin/env bash
# Writes cmake/hot-functions.txt: the functions of the exporter that its
# start-up and its requests run, which the link places first (see
# cmake/HotCodeFirst.cmake). Run it after changes that add or rename many
# functions on those paths; bench/scrape_bench.sh shows what it buys.
#
#   scripts/update-hot-functions.sh [BUILD_DIR]   (default build-bench)
#
# The build directory must hold the exporter, the mock API and the load
# client (scripts/bench.sh builds them). The exporter runs under valgrind's
# callgrind against the mock, through start-up, scrapes in every exposition
# format with and without gzip, a probe, the health check, the landing page,
# the icon and a missing page; every function callgrind saw run goes into the
# list, in the order callgrind reports them.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
export BENCH_BUILD=${1:-$repo/build-bench}
source "$repo/bench/lib.sh"
command -v valgrind >/dev/null || bench_die "valgrind is missing (scripts/install-deps.sh --with-bench)"
bench_require_programs

profile=$bench_work/callgrind.out
exporter=$(realpath "$bench_exporter_bin")
bench_use_callgrind "$exporter" "$profile" --demangle=no

bench_start_mock 100
bench_start_exporter

formats=("application/openmetrics-text;version=1.0.0" "text/plain;version=0.0.4"
  "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited")
for accept in "${formats[@]}"; do
  # The protobuf format holds no line to look for.
  expect=(--expect "nextdns_up 1")
  [[ $accept == *protobuf* ]] && expect=()
  for gzip in --gzip ""; do
    "$bench_load_client" --url "$exporter_url/metrics" --requests 10 --concurrency 1 \
      --accept "$accept" $gzip "${expect[@]}" --timeout-s 60 --duration-s 300 >/dev/null ||
      bench_die "scrapes under callgrind failed"
  done
done
for path in "/probe?target=abc123" /healthz / /favicon.ico /missing; do
  curl -s -m 60 -o /dev/null "$exporter_url$path"
done

# callgrind writes its profile when the program ends.
bench_stop_callgrind "$profile"

# callgrind names an object (ob=, cob=) or function (fn=, cfn=) once as
# "(id) name" and later as "(id)". A function ran when it has costs of its
# own (fn=) or was called (cfn=); keep those of the exporter's object.
# callgrind's own stand-ins are no symbols the linker could place: a bare
# address ("0x0000000000383600") where it found no name, and "(below main)".
awk -v object="$exporter" '
  function named(table, text,   id) {
    id = text; sub(/\).*/, "", id); sub(/^\(/, "", id)
    if (text ~ /^\([0-9]+\) /) { sub(/^\([0-9]+\) /, "", text); table[id] = text }
    return table[id]
  }
  function keep(name, in_object) {
    if (name ~ /^0x[0-9a-fA-F]+$/ || name == "(below main)") return
    if (in_object && !(name in seen)) { seen[name] = 1; print name }
  }
  /^ob=/ { ob = named(objects, substr($0, 4)); next }
  /^cob=/ { cob = named(objects, substr($0, 5)); next }
  /^fn=/ { keep(named(functions, substr($0, 4)), ob == object); next }
  /^cfn=/ { keep(named(functions, substr($0, 5)), (cob != "" ? cob : ob) == object); cob = ""; next }
' "$profile" >"$bench_work/hot-functions.txt"

count=$(wc -l <"$bench_work/hot-functions.txt")
((count > 1000)) || bench_die "only $count functions seen; is $exporter the exporter?"
mv "$bench_work/hot-functions.txt" "$repo/cmake/hot-functions.txt"
bench_log "wrote cmake/hot-functions.txt: $count functions"
