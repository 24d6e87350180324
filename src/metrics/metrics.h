#pragma once
// The base of a collector: the up metric of its namespace.

#include <memory>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "prom/collector.h"

namespace fathomly::metrics {

class baseMetrics {
 public:
  // Sets the namespace and builds the up descriptor ("<namespace>_up").
  void init(const std::string& name_space);

  // Hands over the up descriptor.
  void Describe(const prom::DescSink& sink) const;
  // Hands over the up sample with the given value.
  void CollectUp(const prom::MetricSink& sink, double up) const;

 protected:
  std::string name;
  std::vector<std::string> labels;  // the up metric has none
  prom::DescPtr desc;
  std::shared_ptr<logger::Logger> logger;
};

}  // namespace fathomly::metrics
