#pragma once
// The bound on scrapes in flight (--web.max-requests), shared by the metrics
// path and /probe. A scrape past the bound is answered 503 at once, on the
// I/O thread: it starts no thread and makes no API call. Refusals are counted
// and served with the exporter's own metrics:
//   fathomly_scrapes_refused_total
// The answer is Go's promhttp's for the same bound:
//   503 "Limit of concurrent requests reached (40), try again later.\n"

#include <atomic>
#include <cstdint>
#include <memory>

#include "http/handler.h"
#include "prom/collector.h"

namespace fathomly::server {

class ScrapeLimit : public prom::Collector {
 public:
  // At most max_in_flight scrapes at once; 0 or less: no bound.
  explicit ScrapeLimit(std::int64_t max_in_flight);

  // Takes a place for one scrape; false (and counted as refused) when every
  // place is taken. A place taken must be given back with Leave.
  bool TryEnter();
  void Leave();

  // Answers a scrape that found no place.
  void Refuse(http::ResponseWriter& w) const;

  std::int64_t in_flight() const { return in_flight_.load(std::memory_order_relaxed); }
  std::uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }

  void Describe(const prom::DescSink& sink) const override;
  void Collect(const prom::MetricSink& sink) const override;

 private:
  const std::int64_t max_in_flight_;
  std::atomic<std::int64_t> in_flight_{0};
  std::atomic<std::uint64_t> refused_{0};
  const prom::DescPtr refused_desc_;
};

// Wraps a scrape handler (one that blocks for as long as the API takes): a
// request that finds a place in limit runs the scrape on a thread of its own
// (http::RunOnOwnThread) and gives the place back when the scrape returns,
// before its answer is sent; any other is refused at once.
http::Handler LimitScrapes(std::shared_ptr<ScrapeLimit> limit, http::Handler scrape);

}  // namespace fathomly::server
