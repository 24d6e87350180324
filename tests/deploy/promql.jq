# jq helpers that take PromQL expressions apart far enough to list the metric
# and label names they use. Not a parser: they rely on the expressions being
# valid PromQL, which promtool checks separately.

# Grafana's variables, replaced by values that keep the expression valid.
def grafana_vars_replaced:
  gsub("\\$__(rate_interval|interval|range)"; "5m")
  | gsub("\\$\\{?[A-Za-z_][A-Za-z0-9_]*\\}?"; "x");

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

# Grafana's label_values(metric, label) or label_values(label).
def label_values_query:
  capture("^\\s*label_values\\(\\s*((?<metric>[A-Za-z_:][A-Za-z0-9_:]*)\\s*,\\s*)?(?<label>[A-Za-z_][A-Za-z0-9_]*)\\s*\\)\\s*$");

# {{label}} references of a legend format.
def legend_labels: [scan("\\{\\{\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*\\}\\}") | .[0]] | unique;
