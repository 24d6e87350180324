#pragma once
// The count of the exporter's calls to the NextDNS API by report and outcome:
//   fathomly_api_requests_total{report="status",code="200"|"429"|"timeout"|...}
// so that the API's refusals (429) and errors (5xx) can be graphed and
// alerted on. The API client tells it of every call (api::CallObserver); a
// series appears with its first call.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "api/call_observer.h"
#include "prom/collector.h"

namespace fathomly::metrics {

class APIRequestsCollector final : public prom::Collector, public api::CallObserver {
 public:
  APIRequestsCollector();

  void Observe(std::string_view report, std::string_view code) override;
  // The count of one series; 0 before its first call.
  std::uint64_t Count(std::string_view report, std::string_view code) const;

  void Describe(const prom::DescSink& sink) const override;
  void Collect(const prom::MetricSink& sink) const override;

 private:
  const prom::DescPtr desc_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::uint64_t> counts_;  // guarded by mutex_
};

}  // namespace fathomly::metrics
