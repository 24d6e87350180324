/*
 * Checks a family's name, then that it has samples, then its type, and reports the first fault
 * only. The name comes first because the later errors quote it; the samples themselves are not
 * examined.
 */
#include "prom/family_check.h"

#include <fmt/format.h>

#include "prom/metric_type.h"
#include "prom/quote.h"

namespace fathomly::prom {

Status CheckFamily(const prometheus::MetricFamily& family) {
  if (family.name.empty()) return Error{"MetricFamily has no name"};
  if (family.metric.empty()) {
    return Error{fmt::format("MetricFamily has no metrics: {}", QuoteText(family.name))};
  }
  switch (family.type) {
    case prometheus::MetricType::Counter:
    case prometheus::MetricType::Gauge:
    case prometheus::MetricType::Untyped:
      return {};
    case prometheus::MetricType::Summary:
    case prometheus::MetricType::Histogram:
      break;
  }
  // A type value that the switch does not list ends here too.
  return Error{fmt::format("metric family {} has unsupported type {}", QuoteText(family.name),
                           ProtoTypeName(family.type))};
}

}  // namespace fathomly::prom
