#include "ratelimit/ratelimit.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace fathomly::ratelimit {
namespace {

// "No limit" is held as the largest finite rate, so that the arithmetic
// below never meets an infinity.
constexpr double kUnlimited = std::numeric_limits<double>::max();
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Whole seconds plus the remainder, so that long durations keep their
// nanoseconds exactly where a single division would round them away.
double Seconds(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  return static_cast<double>(count / kNanosPerSecond) +
         static_cast<double>(count % kNanosPerSecond) / 1e9;
}

double RateFor(std::chrono::nanoseconds interval) {
  if (interval <= std::chrono::nanoseconds::zero()) return kUnlimited;
  return 1 / Seconds(interval);
}

}  // namespace

TimePoint SteadyNow() { return std::chrono::steady_clock::now(); }

RateLimiter::RateLimiter(std::chrono::nanoseconds interval, std::int64_t size, Clock clock)
    : clock_(std::move(clock)),
      rate_(RateFor(interval)),
      capacity_(size),
      tokens_(static_cast<double>(size)) {}

bool RateLimiter::unlimited() const { return rate_ == kUnlimited; }

double RateLimiter::RefilledAt(TimePoint now) const {
  const double capacity = static_cast<double>(capacity_);
  // Never taken from yet: the bucket has been refilling forever.
  if (!last_) return capacity;
  const auto elapsed = std::max(now - *last_, TimePoint::duration::zero());
  const double refill =
      Seconds(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)) * rate_;
  return std::min(tokens_ + refill, capacity);
}

bool RateLimiter::Allow() {
  std::lock_guard lock(mutex_);
  if (unlimited()) return true;

  const TimePoint now = clock_();
  const double tokens = RefilledAt(now) - 1;
  // A deficit is waited for in whole nanoseconds, truncated: one that
  // refills in under a nanosecond needs no wait. Comparing before the
  // conversion keeps huge waits from overflowing a 64-bit count.
  const bool must_wait = tokens < 0 && 1e9 * (-tokens / rate_) >= 1;
  if (capacity_ < 1 || must_wait) return false;

  tokens_ = tokens;
  last_ = now;
  return true;
}

}  // namespace fathomly::ratelimit
