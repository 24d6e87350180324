#include "server/scrape_limit.h"

#include <fmt/format.h>

#include <utility>

namespace fathomly::server {
namespace {

// One scrape's place in the limit, given back exactly once: when the scrape
// returns, or when the scrape never runs (no thread could be started, and
// the job holding the place is dropped).
class Place {
 public:
  explicit Place(std::shared_ptr<ScrapeLimit> limit) : limit_(std::move(limit)) {}
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() { Leave(); }

  void Leave() {
    if (!left_.exchange(true)) limit_->Leave();
  }

 private:
  const std::shared_ptr<ScrapeLimit> limit_;
  std::atomic<bool> left_{false};
};

}  // namespace

ScrapeLimit::ScrapeLimit(std::int64_t max_in_flight)
    : max_in_flight_(max_in_flight),
      refused_desc_(prom::NewDesc("fathomly_scrapes_refused_total",
                                  "Total number of scrapes (metrics path and /probe) answered 503 "
                                  "because --web.max-requests scrapes were already in flight.",
                                  {})) {}

bool ScrapeLimit::TryEnter() {
  std::int64_t current = in_flight_.load();
  do {
    if (max_in_flight_ > 0 && current >= max_in_flight_) {
      refused_.fetch_add(1);
      return false;
    }
  } while (!in_flight_.compare_exchange_weak(current, current + 1));
  return true;
}

void ScrapeLimit::Leave() { in_flight_.fetch_sub(1); }

void ScrapeLimit::Refuse(http::ResponseWriter& w) const {
  http::Error(
      w, fmt::format("Limit of concurrent requests reached ({}), try again later.", max_in_flight_),
      503);
}

void ScrapeLimit::Describe(const prom::DescSink& sink) const { sink(refused_desc_); }

void ScrapeLimit::Collect(const prom::MetricSink& sink) const {
  sink(prom::NewConstMetric(refused_desc_, prom::ValueType::kCounter,
                            static_cast<double>(refused()), {}));
}

http::Handler LimitScrapes(std::shared_ptr<ScrapeLimit> limit, http::Handler scrape) {
  auto shared_scrape = std::make_shared<const http::Handler>(std::move(scrape));
  return [limit = std::move(limit), scrape = std::move(shared_scrape)](http::ResponseWriter& w,
                                                                       const http::Request& r) {
    // Checked here, on the I/O thread: a refusal costs no thread.
    if (!limit->TryEnter()) {
      limit->Refuse(w);
      return;
    }
    auto place = std::make_shared<Place>(limit);
    http::RunOnOwnThread([place, scrape](http::ResponseWriter& w, const http::Request& r) {
      // The place is free again before the answer goes out, so that the
      // scraper's next request finds it free.
      try {
        (*scrape)(w, r);
      } catch (...) {
        place->Leave();
        throw;
      }
      place->Leave();
    })(w, r);
  };
}

}  // namespace fathomly::server
