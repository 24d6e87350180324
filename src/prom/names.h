#pragma once
// Checks that metric names, label names and label values are acceptable to
// every exposition format before anything is encoded.

#include <string_view>

namespace fathomly::prom {

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool IsValidMetricName(std::string_view name);
// [a-zA-Z_][a-zA-Z0-9_]*, and not starting with "__" (reserved for Prometheus).
bool IsValidLabelName(std::string_view name);
// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or code points above U+10FFFF.
bool IsValidUtf8(std::string_view text);

}  // namespace fathomly::prom
