#pragma once
// Escaping shared by the two text formats.

#include <prometheus/client_metric.h>

#include <string>
#include <string_view>
#include <vector>

namespace fathomly::prom {

// Writes \ as \\ and a line feed as \n; with `escape_quote`, " as \".
void AppendEscaped(std::string& out, std::string_view text, bool escape_quote);

// {a="1",b="2"}, or nothing when there are no labels.
void AppendLabels(std::string& out, const std::vector<prometheus::ClientMetric::Label>& labels);

}  // namespace fathomly::prom
