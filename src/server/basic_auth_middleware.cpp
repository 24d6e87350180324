#include "server/basic_auth_middleware.h"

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

HandlerFunc BasicAuth(std::shared_ptr<webconfig::BasicAuthChecker> checker) {
  return [checker = std::move(checker)](Request& request) {
    std::string user;
    std::string password;
    const std::string authorization = request.http_request.header.Get("Authorization");
    if (webconfig::ParseBasicAuthorization(authorization, &user, &password) &&
        checker->Check(user, password)) {
      return;
    }
    Refuse(request);
  };
}

}  // namespace fathomly::server
