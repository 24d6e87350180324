#pragma once
// Anything that yields a scrape's metric families: the registry, or in tests
// a fixed list.

#include <prometheus/metric_family.h>

#include <vector>

#include "utils/result.h"

namespace fathomly::prom {

class Gatherer {
 public:
  virtual ~Gatherer() = default;

  // Families sorted by name, samples sorted by label values, no empty family;
  // or the error that makes this scrape fail.
  virtual Result<std::vector<prometheus::MetricFamily>> Gather() const = 0;
};

}  // namespace fathomly::prom
