#!/usr/bin/env bash
# promtool's own checks of the shipped Prometheus files: the scrape
# configuration (which loads the alert rules), the rules themselves, the
# rules' unit tests in alerts_test.yml, which must show every alert both
# firing and silent, and the example web configuration. promtool comes with Debian's prometheus package, yq
# with yq; scripts/install-deps.sh --with-tests installs both.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
for tool in promtool yq; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/install-deps.sh --with-tests)" >&2; exit 2; }
done

promtool check config "$root/deploy/prometheus.yml"
promtool check rules "$root/deploy/alerts.yml"

# promtool loads the certificate and key the web configuration names, which
# are the user's own: the check runs on a copy beside a certificate and key
# made for it, under the names the example uses.
command -v openssl >/dev/null || { echo "missing tool: openssl (scripts/install-deps.sh --with-tests)" >&2; exit 2; }
web_dir=$(mktemp -d)
trap 'rm -rf "$web_dir"' EXIT
cp "$root/deploy/web-config.yml" "$web_dir/"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj /CN=localhost -keyout "$web_dir/fathomly.key" -out "$web_dir/fathomly.crt" 2>/dev/null
(cd "$web_dir" && promtool check web-config web-config.yml)
cd "$here"
promtool test rules alerts_test.yml

# A rule whose tests only ever expect silence passes however broken it is,
# and one only ever expected to fire may fire on everything.
# shellcheck disable=SC2016 # a jq program
untested=$(yq -r --argjson tests "$(yq -c . alerts_test.yml)" '
  [$tests.tests[].alert_rule_test[]? | {alertname, fires: (.exp_alerts | length > 0)}] as $cases
  | .groups[].rules[] | select(.alert) | .alert as $name
  | (true, false) as $fires
  | select(any($cases[]; .alertname == $name and .fires == $fires) | not)
  | "alerts_test.yml never expects \($name) to \(if $fires then "fire" else "stay silent" end)"
' "$root/deploy/alerts.yml")
if [[ -n $untested ]]; then
  echo "$untested" >&2
  exit 1
fi

# Every job's scrape must be allowed to finish: the exporter answers within
# the timeout Prometheus sends (less --web.timeout-offset, 0.5 s), so the
# default of 10 s is enough, and a timeout set shorter than 2 s would leave
# the API calls too little time, on the metrics path and on /probe alike.
seconds() { case $1 in *m) echo $((${1%m} * 60)) ;; *s) echo "${1%s}" ;; *) echo "bad duration $1" >&2; exit 1 ;; esac; }
jobs=$(yq -r '.scrape_configs[] | "\(.job_name) \(.scrape_interval) \(.scrape_timeout // "10s")"' \
  "$root/deploy/prometheus.yml")
for wanted in fathomly fathomly_probe; do
  grep -q "^$wanted " <<<"$jobs" || { echo "no scrape job $wanted" >&2; exit 1; }
done
while read -r job interval timeout; do
  if (($(seconds "$timeout") < 2)); then
    echo "$job: scrape_timeout $timeout leaves too little time for a scrape's API calls" >&2
    exit 1
  fi
  echo "$job: scrape interval $interval, timeout $timeout"
done <<<"$jobs"

# The probe job follows the multi-target pattern: the target (a profile ID)
# goes into ?target= and stays the instance label, and only then is the
# address replaced by the exporter's host:port. Put in another order, or with
# a rule missing, every profile would be scraped as the exporter's address
# (one instance for all, which the dashboard's joins cannot tell apart) or
# the exporter would be asked for no target at all.
# shellcheck disable=SC2016 # a jq program
probe_faults=$(yq -r '
  .scrape_configs[] | select(.job_name == "fathomly_probe") | .job_name as $job
  | (.relabel_configs // []) as $rules
  | ($rules | map(.source_labels == ["__address__"] and .target_label == "__param_target")
     | index(true)) as $to_param
  | ($rules | map(.source_labels == ["__param_target"] and .target_label == "instance")
     | index(true)) as $to_instance
  | ($rules | map(.target_label == "__address__" and (.source_labels // []) == []
                  and ((.replacement // "") | test("^[^:/]+:[0-9]+$")))
     | index(true)) as $to_exporter
  | (if .metrics_path != "/probe" then "\($job): metrics_path is not /probe" else empty end),
    (if $to_param == null then "\($job): no rule copies __address__ into __param_target"
     else empty end),
    (if $to_instance == null then "\($job): no rule copies __param_target into instance"
     else empty end),
    (if $to_exporter == null then "\($job): no rule sets __address__ to the exporter host:port"
     else empty end),
    (if $to_param != null and $to_exporter != null and $to_param > $to_exporter
     then "\($job): __address__ is replaced before it is copied into __param_target"
     else empty end),
    (if $to_instance != null and $to_param != null and $to_instance < $to_param
     then "\($job): instance is copied from __param_target before that is set" else empty end)
' "$root/deploy/prometheus.yml")
if [[ -n $probe_faults ]]; then
  echo "$probe_faults" >&2
  exit 1
fi
echo "fathomly_probe: relabelling of the multi-target pattern"
