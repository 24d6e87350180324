/*
 * Serves one gauge sample whose value stays 1 and whose labels carry the information. The texts
 * are fixed at construction, so Collect reads only const members and overlapping scrapes need no
 * lock.
 */
#include "metrics/build_info_collector.h"

#include "utils/build_info.h"

namespace fathomly::metrics {

BuildInfoCollector::BuildInfoCollector(std::string version, std::string revision,
                                       std::string compiler)
    : desc_(prom::NewDesc("fathomly_build_info",
                          "A metric with a constant '1' value labeled by version, revision and "
                          "compiler from which fathomly was built.",
                          {"version", "revision", "compiler"})),
      version_(std::move(version)),
      revision_(std::move(revision)),
      compiler_(std::move(compiler)) {}

void BuildInfoCollector::Describe(const prom::DescSink& sink) const { sink(desc_); }

void BuildInfoCollector::Collect(const prom::MetricSink& sink) const {
  // The values pair with the label names by position: version, revision, compiler. Two swapped
  // here would still compile, since all three are strings.
  sink(prom::NewConstMetric(desc_, prom::ValueType::kGauge, 1, {version_, revision_, compiler_}));
}

std::shared_ptr<BuildInfoCollector> NewBuildInfoCollector() {
  return std::make_shared<BuildInfoCollector>(std::string(utils::Version()),
                                              std::string(utils::Revision()),
                                              std::string(utils::Compiler()));
}

}  // namespace fathomly::metrics
