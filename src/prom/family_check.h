#pragma once
// The checks every serializer makes before writing a family. The registry
// only ever yields families that pass; a family that fails is an encoding
// error of the scrape.

#include <prometheus/metric_family.h>

#include "utils/result.h"

namespace fathomly::prom {

// Refuses a family without a name, without samples, or of a type the
// serializers do not write (summaries and histograms: our samples are
// counters, gauges and untyped values only).
Status CheckFamily(const prometheus::MetricFamily& family);

}  // namespace fathomly::prom
