#pragma once
// The exposition formats, their Content-Type texts (exactly as Prometheus
// client libraries send them) and encoding of a scrape in one of them.

#include <prometheus/metric_family.h>

#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace fathomly::prom {

enum class Format {
  kText,               // text/plain; version=0.0.4
  kOpenMetrics_0_0_1,  // OpenMetrics text, announced as version 0.0.1
  kOpenMetrics_1_0_0,  // OpenMetrics text, version 1.0.0
  kProtoDelimited,     // length-delimited protobuf MetricFamily messages
  kProtoText,          // protobuf text format
  kProtoCompactText,   // protobuf text format, one line per family
};

std::string_view ContentType(Format format);

// The whole body of a scrape in `format`, or the encoding error.
Result<std::string> Encode(Format format, const std::vector<prometheus::MetricFamily>& families);

}  // namespace fathomly::prom
