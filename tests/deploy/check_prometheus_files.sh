#!/usr/bin/env bash
# promtool's own checks of the shipped Prometheus files: the scrape
# configuration (which loads the alert rules), the rules themselves, and the
# rules' unit tests in alerts_test.yml.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
command -v promtool >/dev/null || { echo "missing tool: promtool (scripts/install-deps.sh --with-tests)" >&2; exit 2; }

promtool check config "$root/deploy/prometheus.yml"
promtool check rules "$root/deploy/alerts.yml"
cd "$here"
promtool test rules alerts_test.yml

# The scrape must be allowed to finish: Prometheus rejects a timeout above the
# interval, and the exporter needs several seconds for its nine API calls.
timing=$(yq -r '.scrape_configs[] | select(.job_name == "fathomly")
  | "\(.scrape_interval) \(.scrape_timeout)"' "$root/deploy/prometheus.yml")
read -r interval timeout <<<"$timing"
seconds() { case $1 in *m) echo $((${1%m} * 60)) ;; *s) echo "${1%s}" ;; *) echo "bad duration $1" >&2; exit 1 ;; esac; }
if (($(seconds "$timeout") < 30)); then
  echo "scrape_timeout $timeout leaves too little time for nine API calls" >&2
  exit 1
fi
echo "scrape interval $interval, timeout $timeout"
