#!/usr/bin/env bash
# Shows that check_queries.sh catches the faults it exists for: each case
# breaks one thing in a copy of the shipped dashboard or alert rules and
# expects the checker to fail with a message naming the fault. The
# unbroken files must pass. (The last case points at a line of the README
# that looks like a heading inside a code block: not an anchor.)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
yq . "$root/deploy/alerts.yml" >"$work/alerts.json"

# target @@ jq edit of that file @@ text the checker must print
# shellcheck disable=SC2016 # the $ belong to jq and Grafana, not to the shell
cases=(
  # metrics and labels
  'dashboard @@ .panels[1].targets[0].expr = "nextdns_querys_total{profile=\"$profile\", instance=\"$instance\"}" @@ unknown metric nextdns_querys_total'
  'dashboard @@ (.panels[] | select(.title == "Queries by device") | .targets[0].legendFormat) = "{{domain}}" @@ label domain is not a label of nextdns_device_queries'
  'dashboard @@ (.panels[] | select(.title == "Protocol") | .targets[0].expr) = "sum by (country) (nextdns_protocol_queries{profile=\"$profile\", instance=\"$instance\"})" @@ label country is not a label of nextdns_protocol_queries'
  'dashboard @@ (.panels[] | select(.title == "DNSSEC") | .targets[0].expr) = "nextdns_dnssec_queries{profile=\"$profile\", instance=\"$instance\", encrypted=\"true\"}" @@ label encrypted is not a label of nextdns_dnssec_queries'
  'dashboard @@ (.templating.list[] | select(.name == "profile") | .query.query) = "label_values(nextdns_queries_total, profil)" @@ label profil is not a label of nextdns_queries_total'
  'dashboard @@ (.templating.list[] | select(.name == "profile") | .query.query) = "label_values(nextdns_query_total, profile)" @@ unknown metric nextdns_query_total'
  'dashboard @@ (.templating.list[] | select(.name == "instance") | .query.query) = "label_values(nextdns_up{profile=\"$profile\"}, instance)" @@ variable instance: label profile is not a label of nextdns_up'
  'dashboard @@ (.templating.list[] | select(.name == "instance") | .query.query) = "series(nextdns_up)" @@ variable instance: not a label_values() query'
  'dashboard @@ (.templating.list[] | select(.name == "profile") | .query.query) = "query_result(count by (profile) (nextdns_up))" @@ variable profile: label profile is not a label of nextdns_up'
  'dashboard @@ (.templating.list[] | select(.name == "profile") | .query.query) = "query_result(count by (profile) (nextdns_querys_total))" @@ variable profile: unknown metric nextdns_querys_total'
  'dashboard @@ (.templating.list[] | select(.name == "profile") | .query.query) = "query_result(count by (profile) (nextdns_queries_total)" @@ not valid PromQL'
  'dashboard @@ (.templating.list[] | select(.name == "instance") | .regex) = "" @@ variable instance: query_result() without a regex that captures the value'
  'dashboard @@ (.panels[] | select(.type == "geomap") | .options.layers[0].location.lookup) = "country" @@ map lookup field country is not a label'
  'dashboard @@ .panels[1].targets[0].expr = "sum(nextdns_queries_total{profile=\"$profile\", instance=\"$instance\"}" @@ not valid PromQL'
  'dashboard @@ .panels[1].targets[0].expr = "42" @@ names no metric'
  # layout
  'dashboard @@ .panels[2].gridPos.x = 2 @@ overlap'
  'dashboard @@ .panels[3].id = .panels[2].id @@ is used 2 times'
  'dashboard @@ .panels[1].gridPos.w = 30 @@ reaches past column 24'
  'dashboard @@ .panels |= map(select(.title != "Encryption")) @@ grid row at y=33: panels fill 12 of 24 columns'
  'dashboard @@ (.panels[] | select(.type == "timeseries" and .gridPos.x == 16) | .gridPos.h) = 6 @@ grid row at y=11: panels fill 16 of 24 columns'
  # units and descriptions
  'dashboard @@ del(.panels[] | select(.title == "DNSSEC") | .fieldConfig.defaults.unit) @@ panel "DNSSEC" has no unit'
  'dashboard @@ (.panels[] | select(.title == "Blocked queries") | .fieldConfig.defaults.unit) = "" @@ panel "Blocked queries" has no unit'
  'dashboard @@ del(.panels[] | select(.title == "Protocol") | .description) @@ panel "Protocol" has no description'
  # the data source variable, and no hard-coded data source
  'dashboard @@ .templating.list |= map(select(.type != "datasource")) @@ no data source variable of type datasource for prometheus'
  'dashboard @@ (.templating.list[] | select(.type == "datasource") | .query) = "loki" @@ no data source variable of type datasource for prometheus'
  'dashboard @@ .__inputs = [{"name": "DS_PROMETHEUS", "type": "datasource", "pluginId": "prometheus"}] @@ __inputs asks for data source DS_PROMETHEUS'
  'dashboard @@ .panels[1].datasource = {"type": "prometheus", "uid": "prom1"} @@ panel "Queries" does not use the data source variable ${DS_PROMETHEUS}'
  'dashboard @@ .panels[1].datasource = null @@ panel "Queries" does not use the data source variable ${DS_PROMETHEUS}'
  'dashboard @@ .panels[1].targets[0].datasource.uid = "prom1" @@ panel "Queries" query A does not use the data source variable ${DS_PROMETHEUS}'
  'dashboard @@ (.templating.list[] | select(.name == "profile") | .datasource.uid) = "prom1" @@ variable profile does not use the data source variable ${DS_PROMETHEUS}'
  'dashboard @@ .__requires |= map(select(.id != "geomap")) @@ __requires does not list panel geomap'
  'dashboard @@ .__requires |= map(select(.type != "datasource")) @@ __requires does not list datasource prometheus'
  # the profile and instance selectors in every query
  'dashboard @@ .templating.list |= map(select(.name != "profile")) @@ no template variable profile'
  'dashboard @@ .templating.list |= map(select(.name != "instance")) @@ no template variable instance'
  'dashboard @@ (.panels[] | select(.title == "Protocol") | .targets[0].expr) = "nextdns_protocol_queries{instance=\"$instance\"}" @@ panel "Protocol" query A: not filtered by profile="$profile"'
  'dashboard @@ (.panels[] | select(.title == "Protocol") | .targets[0].expr) = "nextdns_protocol_queries{profile=\"$profile\"}" @@ panel "Protocol" query A: nextdns_protocol_queries is not filtered by instance="$instance"'
  'dashboard @@ (.panels[] | select(.title == "Protocol") | .targets[0].expr) = "nextdns_protocol_queries{profile=\"$instance\", instance=\"$instance\"}" @@ panel "Protocol" query A: not filtered by profile="$profile"'
  'dashboard @@ (.panels[] | select(.type == "timeseries" and .gridPos.x == 0) | .targets[2].expr) = "nextdns_blocked_queries_total" @@ query C: nextdns_blocked_queries_total is not filtered by instance="$instance"'
  'dashboard @@ (.panels[] | select(.type == "stat" and .title == "Blocked share") | .targets[0].expr) = "nextdns_blocked_queries_total{profile=\"$profile\", instance=\"$instance\"} / nextdns_queries_total{instance=\"$instance\"}" @@ nextdns_queries_total is not filtered by profile="$profile"'
  'dashboard @@ (.panels[] | select(.title == "NextDNS API") | .targets[0].expr) = "min(nextdns_up{instance=\"$instance\"})" @@ panel "NextDNS API" query A: not filtered by profile="$profile"'
  # alert rules
  'rules @@ (.groups[0].rules[] | select(.alert == "NextDNSApiUnreachable") | .expr) = "nextdns_up_total == 0" @@ unknown metric nextdns_up_total'
  'rules @@ (.groups[0].rules[] | select(.alert == "NextDNSBlockedShareHigh") | .expr) = "sum by (domain) (nextdns_blocked_queries_total) > 0" @@ label domain is not a label of nextdns_blocked_queries_total'
  'rules @@ del(.groups[0].rules[0].labels.severity) @@ rule FathomlyExporterDown: severity missing is not info, warning or critical'
  'rules @@ .groups[0].rules[0].labels.severity = "page" @@ rule FathomlyExporterDown: severity page is not info, warning or critical'
  'rules @@ del(.groups[0].rules[0].annotations.summary) @@ rule FathomlyExporterDown: no summary annotation'
  'rules @@ del(.groups[0].rules[1].annotations.runbook_url) @@ rule FathomlyExporterAbsent: runbook_url "" does not point at a heading of README.md'
  'rules @@ (.groups[0].rules[] | select(.alert == "NextDNSApiUnreachable") | .annotations.runbook_url) = "README.md#nextdns-api" @@ runbook_url anchor #nextdns-api is not a heading of README.md'
  'rules @@ .groups[0].rules[0].annotations.runbook_url = "README.md#help-nextdns_up-was-the-last-scrape-successful" @@ anchor #help-nextdns_up-was-the-last-scrape-successful is not a heading'
)

failed=0
"$here/check_queries.sh" >/dev/null || { echo "the shipped files do not pass the checker"; failed=1; }
for case in "${cases[@]}"; do
  target=${case%% @@ *}
  expected=${case##* @@ }
  edit=${case#* @@ }
  edit=${edit% @@ *}
  dashboard=$root/deploy/grafana-dashboard.json
  rules=$work/alerts.json
  if [[ $target == dashboard ]]; then
    dashboard=$work/dashboard.json
    jq "$edit" "$root/deploy/grafana-dashboard.json" >"$dashboard"
  else
    rules=$work/rules.json
    jq "$edit" "$work/alerts.json" >"$rules"
  fi
  if output=$("$here/check_queries.sh" --dashboard "$dashboard" --rules "$rules" 2>&1); then
    echo "not caught: $edit"
    failed=1
  elif ! grep -qF -- "$expected" <<<"$output"; then
    echo "caught, but without \"$expected\": $edit"
    echo "$output" | sed 's/^/    /'
    failed=1
  fi
done
exit $failed
