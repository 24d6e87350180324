#pragma once
// The metrics handler's count of its own internal errors:
//   promhttp_metric_handler_errors_total{cause="gathering"|"encoding"}
// Both series are present from the start, at 0.

#include <atomic>
#include <cstdint>

#include "prom/collector.h"

namespace fathomly::prom {

enum class ErrorCause { kGathering, kEncoding };

class HandlerErrors : public Collector {
 public:
  HandlerErrors();

  void Inc(ErrorCause cause);
  std::uint64_t Count(ErrorCause cause) const;

  void Describe(const DescSink& sink) const override;
  void Collect(const MetricSink& sink) const override;

 private:
  DescPtr desc_;
  std::atomic<std::uint64_t> gathering_{0};
  std::atomic<std::uint64_t> encoding_{0};
};

}  // namespace fathomly::prom
