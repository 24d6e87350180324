/*
 * Builds and hands over one namespace's up metric. init must run before Describe and CollectUp,
 * because desc holds no descriptor until then.
 */
#include "metrics/metrics.h"

namespace fathomly::metrics {

void baseMetrics::init(const std::string& name_space) {
  name = name_space;
  logger = std::make_shared<logger::Logger>();
  desc =
      prom::NewDesc(prom::BuildFQName(name, "", "up"), "Was the last scrape successful.", labels);
}

void baseMetrics::Describe(const prom::DescSink& sink) const { sink(desc); }

void baseMetrics::CollectUp(const prom::MetricSink& sink, double up) const {
  sink(prom::NewConstMetric(desc, prom::ValueType::Gauge, up, {}));
}

}  // namespace fathomly::metrics
