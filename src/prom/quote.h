#pragma once
// Texts inside error messages, in the forms Prometheus client libraries use,
// so that operators see familiar messages.

#include <prometheus/client_metric.h>
#include <prometheus/metric_type.h>

#include <string>
#include <string_view>

namespace fathomly::prom {

// Double-quoted with backslash escapes; printable UTF-8 is kept, control
// characters and bytes that are not valid UTF-8 become \n, \t, \xff and so on.
std::string QuoteText(std::string_view text);

// A sample in the compact protobuf text form used in gathering errors, e.g.
//   label:<name:"a" value:"b" > gauge:<value:1 >
// (with the trailing space). The value is written into the field of `type`.
std::string CompactMetricText(const prometheus::ClientMetric& sample, prometheus::MetricType type);

}  // namespace fathomly::prom
