#pragma once
// The OpenMetrics 1.0.0 text format, as Prometheus client libraries write it:
// counters are announced in HELP and TYPE without their "_total" suffix and
// their samples carry it; untyped families are "unknown"; HELP texts and
// label values escape \, " and line feeds; integral values keep a ".0"; the
// exposition ends with "# EOF". No units are written.

#include <prometheus/metric_family.h>

#include <string>
#include <vector>

#include "utils/result.h"

namespace fathomly::prom {

// Appends the families and the closing "# EOF" line to `out`; on error `out`
// may hold part of them.
Status WriteOpenMetrics(const std::vector<prometheus::MetricFamily>& families, std::string& out);

}  // namespace fathomly::prom
