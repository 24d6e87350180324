#pragma once
// The basic-authentication handler of the chain: with users configured,
// every request, whatever its path, must carry the name and password of one
// of them. Every refusal is the same answer, 401 with a "Basic" challenge,
// whether the credentials were missing, the user unknown or the password
// wrong. Neither the password nor the name tried is ever logged.

#include <memory>

#include "server/request.h"
#include "webconfig/basic_auth.h"

namespace fathomly::server {

HandlerFunc BasicAuth(std::shared_ptr<webconfig::BasicAuthChecker> checker);

}  // namespace fathomly::server
