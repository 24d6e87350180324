#!/usr/bin/env bash
# Checks the queries of a Grafana dashboard and of Prometheus alert rules
# against the metrics the exporter serves:
#   - every metric name a query uses is a served metric (served_metrics.txt);
#   - every label a query matches, groups by or shows in a legend belongs to
#     one of the metrics of that query (or is a target label: job, instance);
#   - template variables built with label_values() name a served metric and label;
#   - every dashboard expression is valid PromQL (promtool check rules);
#   - the dashboard's panels have unique ids, use the DS_PROMETHEUS data
#     source variable and do not overlap on the 24-column grid.
# Prints one line per problem and exits 1 when there is any.
#
# usage: check_queries.sh [--dashboard FILE] [--rules FILE] [--catalogue FILE]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dashboard=$root/deploy/grafana-dashboard.json
rules=$root/deploy/alerts.yml
catalogue=$here/served_metrics.txt
while (($#)); do
  case $1 in
    --dashboard) dashboard=$2; shift 2 ;;
    --rules) rules=$2; shift 2 ;;
    --catalogue) catalogue=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

for tool in jq yq promtool; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/install-deps.sh --with-tests)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# {"metric": ["label", ...], ...}
grep -v '^\s*#' "$catalogue" | grep -v '^\s*$' |
  jq -R 'split(" ") | map(select(. != "")) | {(.[0]): .[1:]}' | jq -s 'add' >"$work/catalogue.json"

# One item per query: {where, expr, legend} or {where, label_values}.
jq '[
  (.panels[]? | . as $p | (.targets // [])[] | select(.expr != null)
    | {where: "panel \"\($p.title)\" query \(.refId)", expr, legend: (.legendFormat // "")}),
  (.templating.list[]? | select(.type == "query")
    | {where: "variable \(.name)", label_values: (.query | if type == "object" then .query else . end)})
]' "$dashboard" >"$work/dashboard-items.json"
yq '[.groups[].rules[] | {where: "rule \(.alert // .record)", expr, legend: ""}]' "$rules" \
  >"$work/rule-items.json"

problems=$(jq -rn -L "$here" \
  --slurpfile catalogue "$work/catalogue.json" \
  --slurpfile dashboard "$dashboard" \
  --slurpfile board_items "$work/dashboard-items.json" \
  --slurpfile rule_items "$work/rule-items.json" '
  include "promql";
  $catalogue[0] as $served
  | ["job", "instance", "__name__"] as $target_labels
  | def check_expr:
      .where as $where
      | (.expr | grafana_vars_replaced) as $e
      | ($e | metric_names) as $metrics
      | ([$metrics[] | $served[.] // [] | .[]] + $target_labels) as $allowed
      | (if ($metrics | length) == 0 then "\($where): names no metric" else empty end),
        ($metrics[] | select($served[.] == null) | "\($where): unknown metric \(.)"),
        (($e | label_names) + (.legend | legend_labels)
          | .[] | select(. as $l | $allowed | index($l) | not)
          | "\($where): label \(.) is not a label of \($metrics | join(", "))");
    def check_label_values:
      .where as $where
      | (.label_values | label_values_query) as $q
      | if $q == null then "\($where): not a label_values() query"
        elif $q.metric == null then empty
        elif $served[$q.metric] == null then "\($where): unknown metric \($q.metric)"
        elif ($served[$q.metric] + $target_labels | index($q.label)) == null
        then "\($where): label \($q.label) is not a label of \($q.metric)"
        else empty end;
    def rectangles_overlap($a; $b):
      $a.x < $b.x + $b.w and $b.x < $a.x + $a.w and $a.y < $b.y + $b.h and $b.y < $a.y + $a.h;
    def check_layout:
      [.panels[]] as $panels
      | ($panels | group_by(.id)[] | select(length > 1) | "panel id \(.[0].id) is used \(length) times"),
        ($panels[] | select(.gridPos.x + .gridPos.w > 24)
          | "panel \"\(.title)\" reaches past column 24"),
        ([range(0; $panels | length) as $i | range($i + 1; $panels | length) as $j
          | select(rectangles_overlap($panels[$i].gridPos; $panels[$j].gridPos))
          | "panels \"\($panels[$i].title)\" and \"\($panels[$j].title)\" overlap"] | .[]),
        ($panels[] | select(.type != "row") | select(.datasource.uid != "${DS_PROMETHEUS}")
          | "panel \"\(.title)\" does not use the DS_PROMETHEUS data source"),
        (if any(.templating.list[]?; .name == "DS_PROMETHEUS" and .type == "datasource") then empty
         else "no data source variable DS_PROMETHEUS" end);
    def check_geomap_lookups:
      .panels[] | select(.type == "geomap") | . as $p
      | ([$p.targets[].expr | grafana_vars_replaced | metric_names[] | $served[.] // [] | .[]]) as $labels
      | $p.options.layers[]? | .location | select(.mode == "lookup")
      | select(.lookup as $l | $labels | index($l) | not)
      | "panel \"\($p.title)\": map lookup field \(.lookup) is not a label of its query";
  (($board_items[0] + $rule_items[0])[]
    | (select(.expr) | check_expr), (select(.label_values) | check_label_values)),
  ($dashboard[0] | check_layout, check_geomap_lookups)
' | sort -u)

# promtool checks the PromQL syntax of every dashboard expression, wrapped as
# recording rules.
jq -L "$here" 'include "promql";
  {groups: [{name: "dashboard", rules: [to_entries[] | select(.value.expr)
    | {record: "dashboard_query_\(.key)", expr: (.value.expr | grafana_vars_replaced)}]}]}' \
  "$work/dashboard-items.json" >"$work/dashboard-rules.json"
if ! promtool check rules "$work/dashboard-rules.json" >"$work/promtool.out" 2>&1; then
  problems+=$'\n'"dashboard expressions are not valid PromQL:"$'\n'"$(cat "$work/promtool.out")"
fi

if [[ -n "${problems//$'\n'/}" ]]; then
  printf '%s\n' "$problems" | sed '/^$/d'
  exit 1
fi
echo "queries of $(basename "$dashboard") and $(basename "$rules") use only served metrics and labels"
