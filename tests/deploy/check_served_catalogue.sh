#!/usr/bin/env bash
# Keeps served_metrics.txt, which the dashboard and alert checks trust, true
# to the exporter: starts the mock NextDNS API (every report with rows),
# starts the exporter against it, scrapes it, and compares the NextDNS
# metric families, the build information and the process metrics, and their
# label names, with the file, both ways.
#
# usage: check_served_catalogue.sh FATHOMLY_BINARY MOCK_API_BINARY
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
fathomly=$(realpath "$1")
mock_api=$(realpath "$2")
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$mock_api" --api-key catalogue-key --rows 3 >"$work/mock.out" 2>"$work/mock.err" &
pids+=($!)
for _ in $(seq 100); do
  grep -q 'http=' "$work/mock.out" 2>/dev/null && break
  sleep 0.1
done
mock_port=$(sed -n 's/.*http=\([0-9]*\).*/\1/p' "$work/mock.out")
[[ -n $mock_port ]] || { echo "the mock API did not start"; cat "$work/mock.err"; exit 1; }

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/fathomly.yaml" <<YAML
address: 127.0.0.1
port: $port
log:
  logpath: "$work/fathomly.log"
nextdns:
  api_key: catalogue-key
  profile_id: catalogue1
YAML
(cd "$work" && NEXTDNS_API_BASE_URL=http://127.0.0.1:$mock_port exec "$fathomly" \
  >"$work/fathomly.out" 2>"$work/fathomly.err") &
pids+=($!)
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/healthz" 2>/dev/null && break
  sleep 0.1
done
if ! curl -fsS -o "$work/metrics" "http://127.0.0.1:$port/metrics"; then
  echo "the exporter did not answer a scrape"
  tail -n 20 "$work/fathomly.err"
  exit 1
fi

# "family label label ..." for every family of the catalogue's prefixes,
# label names sorted (the exposition may order them its own way; the order
# carries no meaning).
families='^(nextdns|fathomly|process)_'
labels_sorted() {
  local family labels
  while read -r family labels; do
    echo "$family $(tr ' ' '\n' <<<"$labels" | sort | xargs)"
  done
}
grep -E "$families" "$work/metrics" |
  sed -E 's/="([^"\\]|\\.)*"//g; s/[[:space:]].*$//; s/[{},]/ /g; s/ +/ /g; s/ $//' |
  awk '!seen[$1]++' | labels_sorted | sort >"$work/scraped"
grep -E "$families" "$here/served_metrics.txt" | labels_sorted | sort >"$work/catalogue"

if ! diff -u --label served_metrics.txt --label scrape "$work/catalogue" "$work/scraped"; then
  echo "served_metrics.txt does not match what the exporter serves (- file, + scrape)"
  exit 1
fi
echo "served_metrics.txt matches the exporter's $(wc -l <"$work/scraped") families"
