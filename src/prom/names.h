#pragma once
// Checks that metric names and label names are acceptable to every exposition
// format before anything is encoded. Label values and help texts must be
// well-formed UTF-8 (utils::IsValidUTF8).

#include <string_view>

namespace fathomly::prom {

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool IsValidMetricName(std::string_view name);
// [a-zA-Z_][a-zA-Z0-9_]*, and not starting with "__" (reserved for Prometheus).
bool IsValidLabelName(std::string_view name);

}  // namespace fathomly::prom
