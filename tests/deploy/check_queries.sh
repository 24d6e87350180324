#!/usr/bin/env bash
# Checks a Grafana dashboard and Prometheus alert rules beyond what promtool
# checks, against the metrics the exporter serves and the README:
#   - every metric name a query uses is a served metric (served_metrics.txt);
#   - every label a query matches, groups by or shows in a legend belongs to
#     one of the metrics of that query (or is a target label: job, instance);
#   - template variables built with label_values() name a served metric and
#     label; those built with query_result() hold served metrics and labels
#     only, as panel queries do, and have a regex that picks the value;
#   - every dashboard expression, variables' included, is valid PromQL
#     (promtool check rules);
#   - the dashboard has a data source variable for Prometheus, and every
#     panel, query and query variable uses it, so that the file can be
#     provisioned as it is: no hard-coded data source uid, and no __inputs
#     data source for an import to write in its place; __requires lists the
#     data source and every panel type;
#   - the dashboard has the template variables profile and instance, and every
#     query is filtered by both: each selector by instance="$instance", each
#     selector of a metric with a profile label by profile="$profile" (=~ too);
#   - the panels have unique ids, a unit and a description, do not overlap,
#     and fill the 24-column grid row by row, without gaps;
#   - every alert has a severity, a summary, a description and a runbook_url
#     that points at a heading of README.md.
# Prints one line per problem and exits 1 when there is any.
#
# usage: check_queries.sh [--dashboard FILE] [--rules FILE] [--catalogue FILE] [--readme FILE]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dashboard=$root/deploy/grafana-dashboard.json
rules=$root/deploy/alerts.yml
catalogue=$here/served_metrics.txt
readme=$root/README.md
while (($#)); do
  case $1 in
    --dashboard) dashboard=$2; shift 2 ;;
    --rules) rules=$2; shift 2 ;;
    --catalogue) catalogue=$2; shift 2 ;;
    --readme) readme=$2; shift 2 ;;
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

# The anchors of the README's headings (outside fenced code), which runbook
# URLs may point at.
awk '/^```/ { fenced = !fenced; next } !fenced' "$readme" | { grep -E '^#{1,6} ' || true; } |
  jq -R -L "$here" 'include "promql"; heading_anchor' | jq -s . >"$work/anchors.json"

# One item per query: {where, expr, legend} or {where, label_values}; a
# query_result() variable gives its expression as {where, expr, legend: "",
# variable: true}. Panels inside collapsed rows count too.
jq '[
  (.panels[]? | ., .panels[]? | . as $p | (.targets // [])[] | select(.expr != null)
    | {where: "panel \"\($p.title)\" query \(.refId)", expr, legend: (.legendFormat // "")}),
  (.templating.list[]? | select(.type == "query")
    | (.query | if type == "object" then .query else . end) as $query
    | ([$query | capture("^\\s*query_result\\((?<expr>.*)\\)\\s*$"; "s")] | first | .expr?) as $expr
    | if $expr != null
      then {where: "variable \(.name)", expr: $expr, legend: "", variable: true,
            regex: (.regex // "")}
      else {where: "variable \(.name)", label_values: $query} end)
]' "$dashboard" >"$work/dashboard-items.json"
yq '[.groups[].rules[] | {where: "rule \(.alert // .record)", expr, legend: ""}]' "$rules" \
  >"$work/rule-items.json"
yq '[.groups[].rules[] | select(.alert) | {where: "rule \(.alert)", labels, annotations}]' "$rules" \
  >"$work/alerts.json"

problems=$(jq -rn -L "$here" \
  --slurpfile catalogue "$work/catalogue.json" \
  --slurpfile dashboard "$dashboard" \
  --slurpfile board_items "$work/dashboard-items.json" \
  --slurpfile rule_items "$work/rule-items.json" \
  --slurpfile alerts "$work/alerts.json" \
  --slurpfile anchors "$work/anchors.json" '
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
    # Grafana lists whole result lines unless a regex picks the value.
    def check_query_result_regex:
      select(.variable and (.regex | test("\\(") | not))
      | "\(.where): query_result() without a regex that captures the value";
    def check_label_values:
      .where as $where
      | (.label_values | label_values_query) as $q
      | if $q == null then "\($where): not a label_values() query"
        elif $q.metric == null then empty
        elif $served[$q.metric] == null then "\($where): unknown metric \($q.metric)"
        else ($served[$q.metric] + $target_labels) as $allowed
          | ([$q.label] + ($q.matchers // "" | label_names))[]
          | select(. as $l | $allowed | index($l) | not)
          | "\($where): label \(.) is not a label of \($q.metric)"
        end;
    # Every query shows one profile as one exporter serves it. A metric
    # without the profile label (nextdns_up) is tied to the profile through
    # another selector of the same query.
    def check_filters:
      .where as $where
      | (.expr | grafana_refs_plain) as $e
      | (if $e | filters_by_variable("profile") then empty
         else "\($where): not filtered by profile=\"$profile\"" end),
        (($e | grafana_vars_replaced | metric_names)[] as $m
          | $e | selector_matchers($m)[]
          | (select(filters_by_variable("instance") | not)
              | "\($where): \($m) is not filtered by instance=\"$instance\""),
            (select($served[$m] // [] | index("profile"))
              | select(filters_by_variable("profile") | not)
              | "\($where): \($m) is not filtered by profile=\"$profile\""));
    def all_panels: .panels[]? | ., .panels[]?;
    def rectangles_overlap($a; $b):
      $a.x < $b.x + $b.w and $b.x < $a.x + $a.w and $a.y < $b.y + $b.h and $b.y < $a.y + $a.h;
    def check_layout:
      [.panels[]] as $panels
      | ($panels | group_by(.id)[] | select(length > 1) | "panel id \(.[0].id) is used \(length) times"),
        ($panels[] | select(.gridPos.x + .gridPos.w > 24)
          | "panel \"\(.title)\" reaches past column 24"),
        ([range(0; $panels | length) as $i | range($i + 1; $panels | length) as $j
          | select(rectangles_overlap($panels[$i].gridPos; $panels[$j].gridPos))
          | "panels \"\($panels[$i].title)\" and \"\($panels[$j].title)\" overlap"] | .[]);
    # Every grid line from the top to the lowest panel is filled across all
    # 24 columns: no half-filled row, no hole beside a shorter panel.
    def check_grid_filled:
      [.panels[].gridPos] as $boxes
      | ([$boxes[] | .y, .y + .h] | unique) as $lines
      | $lines[] | select(. < ($lines | max)) as $line
      | ([$boxes[] | select(.y <= $line and $line < .y + .h) | .w] | add // 0) as $filled
      | select($filled < 24)
      | "grid row at y=\($line): panels fill \($filled) of 24 columns";
    def check_panel_texts:
      all_panels | select(.type != "row")
      | (if (.fieldConfig.defaults.unit // "") == "" then "panel \"\(.title)\" has no unit" else empty end),
        (if (.description // "") == "" then "panel \"\(.title)\" has no description" else empty end);
    # The data source is a variable of the dashboard: Grafana fills in
    # ${NAME} wherever it occurs, on import and when provisioned alike, and
    # the viewer may switch it. An __inputs data source would make an import
    # write the chosen uid over every ${NAME} instead.
    def check_data_source:
      ([.templating.list[]? | select(.type == "datasource" and .query == "prometheus") | .name]
        | first) as $variable
      | (.__inputs[]? | select(.type == "datasource")
          | "__inputs asks for data source \(.name): an import would hard-code its uid in place of the variable"),
        (if $variable == null then "no data source variable of type datasource for prometheus"
         else "${\($variable)}" as $uid
          | "does not use the data source variable \($uid)" as $fault
          | (all_panels | select(.type != "row") | . as $p
              | (select(.datasource.uid != $uid) | "panel \"\(.title)\" \($fault)"),
                ((.targets // [])[] | select(.datasource != null and .datasource.uid != $uid)
                  | "panel \"\($p.title)\" query \(.refId) \($fault)")),
            (.templating.list[]? | select(.type == "query" and .datasource.uid != $uid)
              | "variable \(.name) \($fault)")
         end);
    def check_requires:
      [.__requires[]? | "\(.type) \(.id)"] as $required
      | (["grafana grafana", "datasource prometheus"] + [all_panels | select(.type != "row") | "panel \(.type)"])
      | unique[] | select(. as $r | $required | index($r) | not)
      | "__requires does not list \(.)";
    def check_variables:
      . as $board
      | ("profile", "instance")
      | select(. as $name | any($board.templating.list[]?; .name == $name and .type == "query") | not)
      | "no template variable \(.)";
    def check_geomap_lookups:
      .panels[] | select(.type == "geomap") | . as $p
      | ([$p.targets[].expr | grafana_vars_replaced | metric_names[] | $served[.] // [] | .[]]) as $labels
      | $p.options.layers[]? | .location | select(.mode == "lookup")
      | select(.lookup as $l | $labels | index($l) | not)
      | "panel \"\($p.title)\": map lookup field \(.lookup) is not a label of its query";
    def check_alert:
      .where as $where
      | (if (.labels.severity // "") | IN("info", "warning", "critical") then empty
         else "\($where): severity \(.labels.severity // "missing") is not info, warning or critical" end),
        (("summary", "description") as $name
          | select((.annotations[$name] // "") == "") | "\($where): no \($name) annotation"),
        ((.annotations.runbook_url // "") as $url
          | ([$url | capture("README\\.md#(?<anchor>[^#]+)$")] | first) as $runbook
          | if $runbook == null then "\($where): runbook_url \"\($url)\" does not point at a heading of README.md"
            elif ($anchors[0] | index($runbook.anchor)) == null
            then "\($where): runbook_url anchor #\($runbook.anchor) is not a heading of README.md"
            else empty end);
  (($board_items[0] + $rule_items[0])[]
    | (select(.expr) | check_expr), (select(.label_values) | check_label_values)),
  ($board_items[0][] | select(.expr and (.variable | not)) | check_filters),
  ($board_items[0][] | check_query_result_regex),
  ($dashboard[0] | check_layout, check_grid_filled, check_panel_texts, check_data_source,
    check_requires, check_variables, check_geomap_lookups),
  ($alerts[0][] | check_alert)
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
echo "$(basename "$dashboard") and $(basename "$rules") pass: served metrics and labels only, filtered queries, units, descriptions, grid, data source variable, runbooks"
