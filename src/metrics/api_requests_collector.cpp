/*
 * Counts API calls in a map keyed by report and code, and turns each entry into one counter sample
 * at scrape time. Observe writes the map while Count and Collect read it; all three take the same
 * mutex, so calls can be counted while a scrape runs.
 */
#include "metrics/api_requests_collector.h"

namespace fathomly::metrics {

APIRequestsCollector::APIRequestsCollector()
    : desc_(prom::NewDesc("fathomly_api_requests_total",
                          "Total number of NextDNS API requests by report and by HTTP status "
                          "code, or by kind of failure when no whole answer arrived.",
                          {"report", "code"})) {}

void APIRequestsCollector::Observe(std::string_view report, std::string_view code) {
  const std::lock_guard lock(mutex_);
  // A missing key starts at 0, so the first call of a pair leaves its count at 1.
  ++counts_[{std::string(report), std::string(code)}];
}

std::uint64_t APIRequestsCollector::Count(std::string_view report, std::string_view code) const {
  const std::lock_guard lock(mutex_);
  const auto found = counts_.find({std::string(report), std::string(code)});
  return found == counts_.end() ? 0 : found->second;
}

void APIRequestsCollector::Describe(const prom::DescSink& sink) const { sink(desc_); }

void APIRequestsCollector::Collect(const prom::MetricSink& sink) const {
  // Held through every sink call: a sink must not call back into Observe or Count, as the mutex is
  // not recursive.
  const std::lock_guard lock(mutex_);
  for (const auto& [series, count] : counts_) {
    sink(prom::NewConstMetric(desc_, prom::ValueType::kCounter, static_cast<double>(count),
                              {series.first, series.second}));
  }
}

}  // namespace fathomly::metrics
