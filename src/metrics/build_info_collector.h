#pragma once
// fathomly_build_info: the constant 1, labelled with what the running program
// was built from, as Prometheus exporters commonly serve it, so that a
// dashboard can show which build runs where.

#include <memory>
#include <string>

#include "prom/collector.h"

namespace fathomly::metrics {

class BuildInfoCollector final : public prom::Collector {
 public:
  BuildInfoCollector(std::string version, std::string revision, std::string compiler);

  void Describe(const prom::DescSink& sink) const override;
  void Collect(const prom::MetricSink& sink) const override;

 private:
  const prom::DescPtr desc_;
  const std::string version_;
  const std::string revision_;
  const std::string compiler_;
};

// The collector for this program's own build (utils/build_info.h), the same
// texts that --version prints.
std::shared_ptr<BuildInfoCollector> NewBuildInfoCollector();

}  // namespace fathomly::metrics
