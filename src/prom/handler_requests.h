#pragma once
// The metrics handler's count of the scrapes it answers, as client_golang's
// promhttp.InstrumentMetricHandler keeps it:
//   promhttp_metric_handler_requests_total{code="200"|"500"|"503"|...}
//   promhttp_metric_handler_requests_in_flight
// The codes 200, 500 and 503 are there from the start, at 0.
//
// A scrape that runs on a thread of its own is counted there, in flight while
// it runs and by its status once it is answered (CountScrape). A scrape
// answered at once, without a thread (refused past the bound on scrapes in
// flight), is counted where it is answered (CountImmediateAnswers):
//
//   CountImmediateAnswers(requests, LimitScrapes(limit, CountScrape(requests, scrape)))

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "http/handler.h"
#include "prom/collector.h"

namespace fathomly::prom {

class HandlerRequests : public Collector {
 public:
  HandlerRequests();

  void Enter() { in_flight_.fetch_add(1, std::memory_order_relaxed); }
  void Leave() { in_flight_.fetch_sub(1, std::memory_order_relaxed); }
  void Count(int status);

  std::int64_t InFlight() const { return in_flight_.load(std::memory_order_relaxed); }
  std::uint64_t Answered(int status) const;

  void Describe(const DescSink& sink) const override;
  void Collect(const MetricSink& sink) const override;

 private:
  const DescPtr requests_desc_;
  const DescPtr in_flight_desc_;
  std::atomic<std::int64_t> in_flight_{0};
  mutable std::mutex mutex_;
  std::map<int, std::uint64_t> answered_;  // by status; guarded by mutex_
};

// Counts a scrape that runs to its end here: in flight while it runs, then,
// when its answer was deferred to this thread, by the status it answered
// with (an answer given at once is left to CountImmediateAnswers).
http::Handler CountScrape(std::shared_ptr<HandlerRequests> requests, http::Handler scrape);

// Counts by status the answers that handler gives before it returns; one it
// finishes on another thread (deferred) is left to CountScrape there.
http::Handler CountImmediateAnswers(std::shared_ptr<HandlerRequests> requests,
                                    http::Handler handler);

}  // namespace fathomly::prom
