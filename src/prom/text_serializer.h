#pragma once
// The Prometheus text exposition format, version 0.0.4, byte for byte as
// Prometheus client libraries write it:
//
//   # HELP nextdns_up Was the last scrape successful.
//   # TYPE nextdns_up gauge
//   nextdns_up 1
//   # HELP nextdns_device_queries Number of queries per device.
//   # TYPE nextdns_device_queries gauge
//   nextdns_device_queries{id="a",name="Phone \"Bob\""} 12
//
// HELP texts escape \ and line feeds; label values also escape ".

#include <prometheus/metric_family.h>

#include <string>
#include <vector>

#include "utils/result.h"

namespace fathomly::prom {

// Appends the families to `out`; on error `out` may hold part of them.
Status WriteText(const std::vector<prometheus::MetricFamily>& families, std::string& out);

}  // namespace fathomly::prom
