#include "server/basic_auth_middleware.h"

#include <optional>
#include <string>
#include <utility>

namespace fathomly::server {
namespace {

constexpr int kUnauthorized = 401;

void Refuse(Request& request) {
  request.error = Error{"Unauthorized"};
  http::ResponseWriter& writer = request.writer;
  writer.header().Set("WWW-Authenticate", "Basic");
  writer.header().Set("Content-Type", "text/plain; charset=utf-8");
  writer.header().Set("X-Content-Type-Options", "nosniff");
  writer.WriteHeader(kUnauthorized);
  writer.Write("Unauthorized\n");
}

}  // namespace

HandlerFunc BasicAuth(std::shared_ptr<webconfig::BasicAuthChecker> checker,
                      std::shared_ptr<webconfig::CheckPool> pool) {
  return BasicAuth([checker = std::move(checker)] { return checker; }, std::move(pool));
}

HandlerFunc BasicAuth(CheckerSource checkers, std::shared_ptr<webconfig::CheckPool> pool) {
  return [checkers = std::move(checkers), pool = std::move(pool)](Request& request) {
    // The request is checked against the users of this moment to the end,
    // even if the file changes while bcrypt runs.
    std::shared_ptr<webconfig::BasicAuthChecker> checker = checkers();
    if (checker == nullptr) return;
    std::string user;
    std::string password;
    const std::string authorization = request.http_request.header.Get("Authorization");
    if (!webconfig::ParseBasicAuthorization(authorization, &user, &password)) {
      Refuse(request);
      return;
    }
    if (const std::optional<bool> known = checker->Known(user, password)) {
      if (!*known) Refuse(request);
      return;
    }
    // Only bcrypt can tell: on a check thread, and the rest of the chain
    // continues there once the password has passed.
    Continuation continuation = request.Suspend();
    const bool queued = pool->TryRun([checker, user, password, continuation]() mutable {
      if (!checker->Check(user, password)) Refuse(continuation.request());
      continuation.Continue();
    });
    if (!queued) {
      Refuse(continuation.request());
      continuation.Continue();
    }
  };
}

}  // namespace fathomly::server
