/*
 * Counts answers by status code and scrapes in progress, and reports both as a collector. Two
 * handler wrappers feed it: CountScrape counts an answer that was deferred, CountImmediateAnswers
 * one that was not, so the same test on the writer keeps them from counting one answer twice. Both
 * share ownership of the counts, which therefore live as long as the handlers.
 */
#include "prom/handler_requests.h"

#include <string>
#include <utility>

namespace fathomly::prom {

// The three codes seeded with 0 have a series from the first scrape; another code gets one when it
// is first counted.
HandlerRequests::HandlerRequests()
    : requests_desc_(NewDesc("promhttp_metric_handler_requests_total",
                             "Total number of scrapes by HTTP status code.", {"code"})),
      in_flight_desc_(NewDesc("promhttp_metric_handler_requests_in_flight",
                              "Current number of scrapes being served.", {})),
      answered_{{200, 0}, {500, 0}, {503, 0}} {}

void HandlerRequests::Count(int status) {
  const std::lock_guard lock(mutex_);
  ++answered_[status];
}

std::uint64_t HandlerRequests::Answered(int status) const {
  const std::lock_guard lock(mutex_);
  // find, unlike [], adds no entry, so asking about a code does not create a series for it.
  const auto found = answered_.find(status);
  return found == answered_.end() ? 0 : found->second;
}

void HandlerRequests::Describe(const DescSink& sink) const {
  sink(requests_desc_);
  sink(in_flight_desc_);
}

void HandlerRequests::Collect(const MetricSink& sink) const {
  {
    // The lock is held while the sink runs, so the sink must not call Count or Answered, which
    // take the same mutex.
    const std::lock_guard lock(mutex_);
    for (const auto& [status, count] : answered_) {
      sink(NewConstMetric(requests_desc_, ValueType::kCounter, static_cast<double>(count),
                          {std::to_string(status)}));
    }
  }
  sink(NewConstMetric(in_flight_desc_, ValueType::kGauge, static_cast<double>(InFlight()), {}));
}

http::Handler CountScrape(std::shared_ptr<HandlerRequests> requests, http::Handler scrape) {
  return [requests = std::move(requests), scrape = std::move(scrape)](http::ResponseWriter& w,
                                                                      const http::Request& r) {
    requests->Enter();
    try {
      scrape(w, r);
    } catch (...) {
      // Pairs with Enter when the scrape throws; otherwise the gauge would stay one too high. The
      // exception goes on to the caller and no status is counted here.
      requests->Leave();
      throw;
    }
    requests->Leave();
    // An answer given without deferring is counted where it is given
    // (CountImmediateAnswers), so that it is counted once.
    if (w.deferred()) requests->Count(w.status());
  };
}

http::Handler CountImmediateAnswers(std::shared_ptr<HandlerRequests> requests,
                                    http::Handler handler) {
  return [requests = std::move(requests), handler = std::move(handler)](http::ResponseWriter& w,
                                                                        const http::Request& r) {
    handler(w, r);
    // The status is read only after the handler returns; if it throws, nothing is counted.
    if (!w.deferred()) requests->Count(w.status());
  };
}

}  // namespace fathomly::prom
