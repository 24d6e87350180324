#!/usr/bin/env bash
# Shows that check_queries.sh catches the faults it exists for: each case
# breaks one thing in a copy of the shipped dashboard or alert rules and
# expects the checker to fail with a message naming the fault. The
# unbroken files must pass.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
yq . "$root/deploy/alerts.yml" >"$work/alerts.json"

# target @@ jq edit of that file @@ text the checker must print
cases=(
  'dashboard @@ .panels[1].targets[0].expr = "nextdns_querys_total{profile=\"$profile\"}" @@ unknown metric nextdns_querys_total'
  'dashboard @@ (.panels[] | select(.title == "Queries by device") | .targets[0].legendFormat) = "{{domain}}" @@ label domain is not a label of nextdns_device_queries'
  'dashboard @@ (.panels[] | select(.title == "Protocol") | .targets[0].expr) = "sum by (country) (nextdns_protocol_queries)" @@ label country is not a label of nextdns_protocol_queries'
  'dashboard @@ (.panels[] | select(.title == "DNSSEC") | .targets[0].expr) = "nextdns_dnssec_queries{encrypted=\"true\"}" @@ label encrypted is not a label of nextdns_dnssec_queries'
  'dashboard @@ (.templating.list[] | select(.name == "profile") | .query.query) = "label_values(nextdns_queries_total, profil)" @@ label profil is not a label of nextdns_queries_total'
  'dashboard @@ (.templating.list[] | select(.name == "profile") | .query.query) = "label_values(nextdns_query_total, profile)" @@ unknown metric nextdns_query_total'
  'dashboard @@ (.panels[] | select(.type == "geomap") | .options.layers[0].location.lookup) = "country" @@ map lookup field country is not a label'
  'dashboard @@ .panels[2].gridPos.x = 2 @@ overlap'
  'dashboard @@ .panels[3].id = .panels[2].id @@ is used 2 times'
  'dashboard @@ .panels[1].gridPos.w = 30 @@ reaches past column 24'
  'dashboard @@ .panels[1].datasource = {"type": "prometheus", "uid": "prom1"} @@ does not use the DS_PROMETHEUS data source'
  'dashboard @@ .templating.list |= map(select(.name != "DS_PROMETHEUS")) @@ no data source variable DS_PROMETHEUS'
  'dashboard @@ .panels[1].targets[0].expr = "sum(nextdns_queries_total" @@ not valid PromQL'
  'dashboard @@ .panels[1].targets[0].expr = "42" @@ names no metric'
  'rules @@ .groups[0].rules[1].expr = "nextdns_up_total == 0" @@ unknown metric nextdns_up_total'
  'rules @@ .groups[0].rules[2].expr = "sum by (domain) (nextdns_blocked_queries_total) > 0" @@ label domain is not a label of nextdns_blocked_queries_total'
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
