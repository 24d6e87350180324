#pragma once
// The basic-authentication handler of the chain: with users configured,
// every request, whatever its path, must carry the name and password of one
// of them. Every refusal is the same answer, 401 with a "Basic" challenge,
// whether the credentials were missing, the user unknown or the password
// wrong. Neither the password nor the name tried is ever logged.
//
// bcrypt never runs on the I/O thread that serves the request. An outcome
// the checker remembers is answered there and then (a scraper's every
// request after its first); any other check goes to the pool of check
// threads, which suspends the request until the check is done, and a check
// that finds the pool's queue full is refused at once.

#include <functional>
#include <memory>

#include "server/request.h"
#include "webconfig/basic_auth.h"
#include "webconfig/check_pool.h"

namespace fathomly::server {

// The checker of the users configured now, asked at every request; null
// while no users are configured, and every request then passes.
using CheckerSource = std::function<std::shared_ptr<webconfig::BasicAuthChecker>()>;

HandlerFunc BasicAuth(CheckerSource checkers, std::shared_ptr<webconfig::CheckPool> pool);

// With one checker for the life of the server.
HandlerFunc BasicAuth(std::shared_ptr<webconfig::BasicAuthChecker> checker,
                      std::shared_ptr<webconfig::CheckPool> pool);

}  // namespace fathomly::server
