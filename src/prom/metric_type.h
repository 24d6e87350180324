#pragma once
// The names a metric type goes by in each exposition format, from one table
// so that the formats cannot disagree about a type.

#include <prometheus/metric_type.h>

#include <string_view>

namespace fathomly::prom {

// "counter", "gauge", "summary", "histogram", "untyped": the word after
// "# TYPE <name>" in the text format.
std::string_view TextTypeName(prometheus::MetricType type);

// As TextTypeName, but "unknown" for untyped, as OpenMetrics calls it.
std::string_view OpenMetricsTypeName(prometheus::MetricType type);

// "COUNTER", "GAUGE", "SUMMARY", "UNTYPED", "HISTOGRAM": the MetricType enum
// value names of metrics.proto, as the protobuf text format and error
// messages show them.
std::string_view ProtoTypeName(prometheus::MetricType type);

// The MetricType enum value number of metrics.proto (0 to 4).
int ProtoTypeNumber(prometheus::MetricType type);

// The field of metrics.proto's Metric that holds a sample's value: "counter",
// "gauge", or "untyped" for every other type.
std::string_view ProtoValueFieldName(prometheus::MetricType type);

}  // namespace fathomly::prom
