/*
 * Looks up a metric type's names and protobuf number in one constant table. NamesOf finds the row
 * and the public functions return a column of it, with special cases for the OpenMetrics word and
 * for the value field. The returned views point at string literals, so they stay valid for the
 * whole program.
 */
#include "prom/metric_type.h"

namespace fathomly::prom {
namespace {

struct MetricTypeNames {
  prometheus::MetricType type;
  std::string_view text;
  std::string_view proto;
  int proto_number;
};

constexpr MetricTypeNames kUntyped{prometheus::MetricType::Untyped, "untyped", "UNTYPED", 3};

// Rows are matched by their type member, not by position, so proto_number need not equal the C++
// enum's own value.
constexpr MetricTypeNames kMetricTypes[] = {
    {prometheus::MetricType::Counter, "counter", "COUNTER", 0},
    {prometheus::MetricType::Gauge, "gauge", "GAUGE", 1},
    {prometheus::MetricType::Summary, "summary", "SUMMARY", 2},
    kUntyped,
    {prometheus::MetricType::Histogram, "histogram", "HISTOGRAM", 4},
};

// A value outside the enum is read as untyped, the type that claims nothing.
const MetricTypeNames& NamesOf(prometheus::MetricType type) {
  for (const MetricTypeNames& names : kMetricTypes) {
    if (names.type == type) return names;
  }
  return kUntyped;
}

}  // namespace

std::string_view TextTypeName(prometheus::MetricType type) { return NamesOf(type).text; }

std::string_view OpenMetricsTypeName(prometheus::MetricType type) {
  return type == prometheus::MetricType::Untyped ? "unknown" : TextTypeName(type);
}

std::string_view ProtoTypeName(prometheus::MetricType type) { return NamesOf(type).proto; }

int ProtoTypeNumber(prometheus::MetricType type) { return NamesOf(type).proto_number; }

std::string_view ProtoValueFieldName(prometheus::MetricType type) {
  switch (type) {
    case prometheus::MetricType::Counter:
    case prometheus::MetricType::Gauge:
      // For these two the text name is also the field name in metrics.proto.
      return TextTypeName(type);
    default:
      return kUntyped.text;
  }
}

}  // namespace fathomly::prom
