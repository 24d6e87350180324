#include "server/scrape_timeout.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <utility>

#include "metrics/scrape_deadline.h"

namespace fathomly::server {
namespace {

// Prometheus writes the timeout as a plain decimal; anything else (signs,
// exponents, words) is no timeout of a scraper.
bool IsPlainDecimal(std::string_view text) {
  std::size_t digits = 0;
  std::size_t points = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  return digits > 0 && points <= 1;
}

}  // namespace

std::optional<std::chrono::nanoseconds> ParseScrapeTimeout(std::string_view value) {
  if (!IsPlainDecimal(value)) return std::nullopt;
  double seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  // A year is more than any scraper waits; beyond it the nanoseconds would
  // not be far from overflowing.
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > 365.0 * 24 * 3600) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

std::chrono::nanoseconds TimeToAnswer(std::chrono::nanoseconds timeout,
                                      std::chrono::nanoseconds offset) {
  return offset < timeout ? timeout - offset : timeout;
}

http::Handler AnswerBeforeScraperTimeout(std::chrono::nanoseconds offset, http::Handler scrape) {
  auto shared_scrape = std::make_shared<const http::Handler>(std::move(scrape));
  return
      [offset, scrape = std::move(shared_scrape)](http::ResponseWriter& w, const http::Request& r) {
        std::optional<metrics::ScrapeDeadline::TimePoint> deadline;
        if (const auto timeout = ParseScrapeTimeout(r.header.Get(kScrapeTimeoutHeader))) {
          deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         TimeToAnswer(*timeout, offset));
        }
        const metrics::ScrapeDeadline::Scope scope(deadline);
        (*scrape)(w, r);
      };
}

}  // namespace fathomly::server
