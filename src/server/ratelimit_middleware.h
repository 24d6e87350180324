#pragma once
// The rate-limit handler of the chain: every request, whatever its path,
// takes a token from the one shared bucket or is answered 429 at once.

#include <memory>

#include "ratelimit/ratelimit.h"
#include "server/request.h"

namespace fathomly::server {

HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter);

}  // namespace fathomly::server
