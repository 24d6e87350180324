#pragma once
// The value of a sample, read from the field that its family's type uses.

#include <prometheus/client_metric.h>
#include <prometheus/metric_type.h>

namespace fathomly::prom {

inline double SampleValue(const prometheus::ClientMetric& sample, prometheus::MetricType type) {
  switch (type) {
    case prometheus::MetricType::Counter:
      return sample.counter.value;
    case prometheus::MetricType::Gauge:
      return sample.gauge.value;
    default:
      return sample.untyped.value;
  }
}

}  // namespace fathomly::prom
