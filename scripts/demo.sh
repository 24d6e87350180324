#!/usr/bin/env bash
# A demo without a NextDNS account: builds fathomly and the mock NextDNS API,
# starts the mock with realistic data, and starts the exporter against it on
# http://127.0.0.1:9876/ (the port can be changed with NEXTDNS_PORT).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DFATHOMLY_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo --target fathomly fathomly-mock-api -j"$(nproc)"

work=$(mktemp -d)
trap 'kill "${mock_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

build/demo/tools/fathomly-mock-api --api-key demo-key --ca-file "$work/ca.pem" >"$work/mock.out" &
mock_pid=$!
for _ in $(seq 100); do
  grep -q "https=" "$work/mock.out" 2>/dev/null && break
  sleep 0.1
done
https_port=$(sed -n 's/.*https=\([0-9]*\).*/\1/p' "$work/mock.out")
[[ -n "$https_port" ]] || { echo "demo: the mock API did not start" >&2; exit 1; }

cat >"$work/fathomly.yaml" <<YAML
address: 127.0.0.1
port: ${NEXTDNS_PORT:-9876}
log:
  logpath: "$work/fathomly.log"
nextdns:
  api_key: demo-key
  profile_id: demo01
YAML

echo "demo: mock NextDNS API on https://127.0.0.1:$https_port"
echo "demo: open http://127.0.0.1:${NEXTDNS_PORT:-9876}/ (Ctrl-C stops both)"
NEXTDNS_API_BASE_URL="https://127.0.0.1:$https_port" CURL_CA_BUNDLE="$work/ca.pem" \
  build/demo/fathomly -c "$work/fathomly.yaml"
