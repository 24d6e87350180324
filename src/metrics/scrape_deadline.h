#pragma once
// The point by which the scrape running on this thread must answer, when its
// scraper said how long it waits (X-Prometheus-Scrape-Timeout-Seconds). The
// scrape route sets it around the scrape, and the NextDNS collector reads it:
// the registry and the exposition handler between them stay as they are.
// Each scrape runs on a thread of its own, so a thread's deadline is its
// scrape's.

#include <chrono>
#include <optional>

namespace fathomly::metrics {

class ScrapeDeadline {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The deadline of this thread's scrape; none outside a scope or in one
  // made without a deadline.
  static std::optional<TimePoint> Current();

  // Sets this thread's deadline for the scope's life, and puts back the one
  // before it when it ends.
  class Scope {
   public:
    explicit Scope(std::optional<TimePoint> deadline);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    const std::optional<TimePoint> previous_;
  };
};

}  // namespace fathomly::metrics
