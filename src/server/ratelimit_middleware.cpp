#include "server/ratelimit_middleware.h"

#include <utility>

namespace fathomly::server {
namespace {
constexpr int kTooManyRequests = 429;
}  // namespace

HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter) {
  return [limiter = std::move(limiter)](Request& request) {
    if (limiter->Allow()) return;
    request.error = Error{"rate limit exceeded"};
    request.Fail(kTooManyRequests);
  };
}

}  // namespace fathomly::server
