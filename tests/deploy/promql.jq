# jq helpers that take PromQL expressions apart far enough to list the metric
# and label names they use. Not a parser: they rely on the expressions being
# valid PromQL, which promtool checks separately.

# Grafana's variables, replaced by values that keep the expression valid.
def grafana_vars_replaced:
  gsub("\\$__(rate_interval|interval|range)"; "5m")
  | gsub("\\$\\{?[A-Za-z_][A-Za-z0-9_]*\\}?"; "x");

# Grafana variable references written as ${name} or ${name:format}, as $name:
# keeps braces out of strings so that a matcher block ends at its own "}".
def grafana_refs_plain: gsub("\\$\\{(?<v>[A-Za-z_][A-Za-z0-9_]*)(:[A-Za-z]+)?\\}"; "$\(.v)");

def strings_emptied:
  gsub("\"(\\\\.|[^\"\\\\])*\""; "\"\"") | gsub("'(\\\\.|[^'\\\\])*'"; "''")
  | gsub("`[^`]*`"; "``");

def grouping_clause: "\\b(by|without|on|ignoring|group_left|group_right)\\s*\\(([^)]*)\\)";

# Label names in matchers {a="", b=~""} and in grouping clauses by (a, b).
def label_names:
  strings_emptied
  | ([scan("\\{([^}]*)\\}") | .[0] | scan("([A-Za-z_][A-Za-z0-9_]*)\\s*(=~|!~|!=|=)") | .[0]]
     + [scan(grouping_clause) | .[1] | scan("[A-Za-z_][A-Za-z0-9_]*")])
  | unique;

def keywords: ["by", "without", "on", "ignoring", "group_left", "group_right", "bool",
               "and", "or", "unless", "offset", "atan2", "inf", "nan"];

# Metric names: identifiers left once matchers, ranges, grouping clauses and
# numbers are gone, that do not call a function and are not keywords.
def metric_names:
  strings_emptied
  | gsub("\\{[^}]*\\}"; " ") | gsub("\\[[^\\]]*\\]"; " ")
  | gsub(grouping_clause; " ")
  | gsub("(?<![A-Za-z0-9_:])[0-9][0-9A-Za-z_.]*"; " ")
  | [scan("([A-Za-z_:][A-Za-z0-9_:]*)\\s*(\\(?)") | select(.[1] == "") | .[0]]
  | map(select(ascii_downcase as $w | keywords | index($w) | not))
  | unique;

# The matcher block ("{...}", or "" when there is none) of each place the
# expression selects $metric. Expects grafana_refs_plain applied.
def selector_matchers($metric):
  [scan("(?<![A-Za-z0-9_:\"])\($metric)(?![A-Za-z0-9_:])\\s*(\\{[^}]*\\})?") | .[0] // ""];

# True when a matcher block compares the label $name with the Grafana
# variable of that name: {profile="$profile"} or {profile=~"$profile"}.
def filters_by_variable($name): test("(?<![A-Za-z0-9_])\($name)\\s*=~?\\s*\"\\$\($name)\"");

# Grafana's label_values(metric, label), label_values(metric{matchers}, label)
# or label_values(label); null when the query is none of these.
def label_values_query:
  [grafana_refs_plain
   | capture("^\\s*label_values\\(\\s*((?<metric>[A-Za-z_:][A-Za-z0-9_:]*)\\s*(?<matchers>\\{[^}]*\\})?\\s*,\\s*)?(?<label>[A-Za-z_][A-Za-z0-9_]*)\\s*\\)\\s*$")]
  | first;

# {{label}} references of a legend format.
def legend_labels: [scan("\\{\\{\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*\\}\\}") | .[0]] | unique;

# The anchor GitHub gives a Markdown heading: lower case, punctuation other
# than "-" and "_" dropped, spaces as "-".
def heading_anchor:
  sub("^#+\\s*"; "") | sub("\\s+$"; "") | ascii_downcase
  | gsub("[^a-z0-9 _-]"; "") | gsub(" "; "-");
