#pragma once
// One token bucket shared by every request the server answers: it refills at
// one token per interval and holds at most `size` tokens. A request that
// finds no token is refused and takes nothing from the bucket.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace fathomly::ratelimit {

using TimePoint = std::chrono::steady_clock::time_point;
// Where the bucket reads the time; tests pass a clock they move by hand.
using Clock = std::function<TimePoint()>;

TimePoint SteadyNow();

class RateLimiter {
 public:
  // An interval of zero or less means no limit at all, whatever the size.
  RateLimiter(std::chrono::nanoseconds interval, std::int64_t size, Clock clock = SteadyNow);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // True when a request may pass; it then takes one token.
  bool Allow();

  bool unlimited() const;

 private:
  // Tokens in the bucket at `now`, before this request takes one.
  double RefilledAt(TimePoint now) const;

  const Clock clock_;
  const double rate_;  // tokens per second
  const std::int64_t capacity_;

  std::mutex mutex_;
  double tokens_;                  // guarded by mutex_
  std::optional<TimePoint> last_;  // guarded by mutex_; unset until a token is taken
};

}  // namespace fathomly::ratelimit
