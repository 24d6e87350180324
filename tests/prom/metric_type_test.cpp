/*
 * Checks the names and numbers each exposition format uses for a metric type, one table row per
 * type. The protobuf expectations come from the generated enum, so they follow metrics.proto.
 */
#include "prom/metric_type.h"

#include <gtest/gtest.h>

#include <string_view>

#include "prom/metrics.pb.h"

namespace fathomly::prom {
namespace {

namespace dto = io::prometheus::client;
using prometheus::MetricType;

struct TypeCase {
  MetricType type;
  std::string_view text;
  std::string_view open_metrics;
  dto::MetricType proto;
  std::string_view value_field;
};

TEST(MetricTypeNames, AgreeWithEachFormat) {
  // Untyped is called "unknown" in OpenMetrics only. Summary and histogram keep their type names,
  // yet their value field is "untyped", as this code holds just a single value for them.
  const TypeCase cases[] = {
      {MetricType::Counter, "counter", "counter", dto::COUNTER, "counter"},
      {MetricType::Gauge, "gauge", "gauge", dto::GAUGE, "gauge"},
      {MetricType::Summary, "summary", "summary", dto::SUMMARY, "untyped"},
      {MetricType::Untyped, "untyped", "unknown", dto::UNTYPED, "untyped"},
      {MetricType::Histogram, "histogram", "histogram", dto::HISTOGRAM, "untyped"},
  };
  for (const TypeCase& c : cases) {
    EXPECT_EQ(TextTypeName(c.type), c.text) << c.text;
    EXPECT_EQ(OpenMetricsTypeName(c.type), c.open_metrics) << c.text;
    // The enum of metrics.proto, as the protobuf library knows it.
    EXPECT_EQ(ProtoTypeName(c.type), dto::MetricType_Name(c.proto)) << c.text;
    // Protobuf sends an enum as its number, so a right name alone would not be enough.
    EXPECT_EQ(ProtoTypeNumber(c.type), static_cast<int>(c.proto)) << c.text;
    EXPECT_EQ(ProtoValueFieldName(c.type), c.value_field) << c.text;
  }
}

}  // namespace
}  // namespace fathomly::prom
