/*
 * Assembles prometheus-cpp structures directly, without a registry. Sample stores a value in the
 * member that its type selects, Family puts samples under a name, help and type, and MixedFamilies
 * uses both for a ready-made set. Nothing is validated or sorted, so a test can also build a
 * family that has no samples.
 */
#pragma once
// Hand-built families for the serializer tests.

#include <prometheus/metric_family.h>

#include <string>
#include <utility>
#include <vector>

namespace fathomly::prom::testing {

// Pass the same type here as to Family, because neither compares them: a gauge sample in a counter
// family leaves counter.value at 0.
inline prometheus::ClientMetric Sample(std::vector<prometheus::ClientMetric::Label> labels,
                                       double value, prometheus::MetricType type) {
  prometheus::ClientMetric sample;
  sample.label = std::move(labels);
  switch (type) {
    case prometheus::MetricType::Counter:
      sample.counter.value = value;
      break;
    case prometheus::MetricType::Gauge:
      sample.gauge.value = value;
      break;
    // Summary and Histogram end up here too and are stored as plain untyped values.
    default:
      sample.untyped.value = value;
      break;
  }
  return sample;
}

inline prometheus::MetricFamily Family(std::string name, std::string help,
                                       prometheus::MetricType type,
                                       std::vector<prometheus::ClientMetric> samples) {
  prometheus::MetricFamily family;
  family.name = std::move(name);
  family.help = std::move(help);
  family.type = type;
  family.metric = std::move(samples);
  return family;
}

// A counter, a gauge with escaped label values and an untyped value.
inline std::vector<prometheus::MetricFamily> MixedFamilies() {
  using prometheus::MetricType;
  // Covers quotes, newlines and backslashes in help and labels, a two-byte UTF-8 letter, an empty
  // help, a sample without labels, and 1e6, which is written with an exponent.
  return {
      Family("errors_total", "Errors \"seen\".", MetricType::Counter,
             {Sample({{"cause", "encoding"}}, 0, MetricType::Counter),
              Sample({{"cause", "gathering"}}, 3, MetricType::Counter)}),
      Family("queries", "Queries per\ndevice \\ name.", MetricType::Gauge,
             {Sample({{"id", "a"}, {"name", "Bob's \"phone\"\nC:\\"}}, 12.5, MetricType::Gauge),
              Sample({{"id", "b"}, {"name", "caf\xc3\xa9"}}, 1e6, MetricType::Gauge)}),
      Family("up", "", MetricType::Untyped, {Sample({}, 1, MetricType::Untyped)}),
  };
}

}  // namespace fathomly::prom::testing
