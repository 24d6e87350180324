/*
 * Keeps one atomic counter per error cause, so threads can count and scrapes can read without a
 * lock. Collect turns both into samples of one descriptor, told apart by the cause label.
 */
#include "prom/handler_errors.h"

namespace fathomly::prom {

HandlerErrors::HandlerErrors()
    : desc_(NewDesc("promhttp_metric_handler_errors_total",
                    "Total number of internal errors encountered by the promhttp metric handler.",
                    {"cause"})) {}

// Relaxed order is enough: no increment is lost, and no other data is published through these
// counters.
void HandlerErrors::Inc(ErrorCause cause) {
  (cause == ErrorCause::kGathering ? gathering_ : encoding_)
      .fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t HandlerErrors::Count(ErrorCause cause) const {
  return (cause == ErrorCause::kGathering ? gathering_ : encoding_).load(std::memory_order_relaxed);
}

void HandlerErrors::Describe(const DescSink& sink) const { sink(desc_); }

void HandlerErrors::Collect(const MetricSink& sink) const {
  // The two counters are loaded separately, so an error counted in between may show in the second
  // sample only.
  sink(NewConstMetric(desc_, ValueType::kCounter, static_cast<double>(Count(ErrorCause::kEncoding)),
                      {"encoding"}));
  sink(NewConstMetric(desc_, ValueType::kCounter,
                      static_cast<double>(Count(ErrorCause::kGathering)), {"gathering"}));
}

}  // namespace fathomly::prom
