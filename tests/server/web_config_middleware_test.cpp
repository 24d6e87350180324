// The handlers of the chain that the web configuration adds: the response
// headers and basic authentication.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/basic_auth_middleware.h"
#include "server/request.h"
#include "server/response_headers_middleware.h"
#include "webconfig/password_hash.h"

namespace fathomly::server {
namespace {

// Everything a handler of the chain needs for one request.
struct Exchange {
  explicit Exchange(const std::string& authorization = "") {
    r.method = "GET";
    r.target = r.path = "/metrics";
    if (!authorization.empty()) r.header.Set("Authorization", authorization);
  }

  http::ResponseWriter w;
  http::Request r;
  Request request{.writer = w, .http_request = r, .error = std::nullopt};
};

std::shared_ptr<webconfig::BasicAuthChecker> Checker() {
  // "alice:wonderland" is "YWxpY2U6d29uZGVybGFuZA==" in base64.
  Result<std::string> hash = webconfig::HashPassword("wonderland", 4);
  EXPECT_TRUE(hash) << hash.error().message;
  auto checker = webconfig::BasicAuthChecker::New({{"alice", hash ? *hash : ""}});
  EXPECT_TRUE(checker) << checker.error().message;
  return checker ? std::shared_ptr<webconfig::BasicAuthChecker>(std::move(checker.value()))
                 : nullptr;
}

TEST(BasicAuthMiddleware, LetsTheRightUserPassUntouched) {
  const HandlerFunc middleware = BasicAuth(Checker());
  Exchange exchange("Basic YWxpY2U6d29uZGVybGFuZA==");
  middleware(exchange.request);
  EXPECT_FALSE(exchange.request.error.has_value());
  EXPECT_FALSE(exchange.w.wrote_header());
  EXPECT_TRUE(exchange.w.header().fields().empty());
}

TEST(BasicAuthMiddleware, RefusesEveryOtherRequestWithTheSameAnswer) {
  const HandlerFunc middleware = BasicAuth(Checker());
  const char* refused[] = {
      "",                                 // no credentials
      "Basic Ym9iOndvbmRlcmxhbmQ=",       // bob:wonderland
      "Basic YWxpY2U6V29uZGVybGFuZA==",   // alice:Wonderland
      "Bearer YWxpY2U6d29uZGVybGFuZA==",  // another scheme
      "Basic YWxpY2U6d29uZGVybGFuZA",     // cut short
  };
  for (const char* authorization : refused) {
    SCOPED_TRACE(authorization);
    Exchange exchange(authorization);
    middleware(exchange.request);
    EXPECT_TRUE(exchange.request.error.has_value());
    EXPECT_EQ(exchange.w.status(), 401);
    EXPECT_EQ(exchange.w.header().Get("WWW-Authenticate"), "Basic");
    EXPECT_EQ(exchange.w.body(), "Unauthorized\n");
  }
}

TEST(ResponseHeadersMiddleware, SetsEveryHeaderAndLetsTheRequestPass) {
  const HandlerFunc middleware =
      ResponseHeaders({{"X-Frame-Options", "deny"}, {"Strict-Transport-Security", "max-age=60"}});
  Exchange exchange;
  middleware(exchange.request);
  EXPECT_FALSE(exchange.request.error.has_value());
  EXPECT_FALSE(exchange.w.wrote_header());
  EXPECT_EQ(exchange.w.header().Get("X-Frame-Options"), "deny");
  EXPECT_EQ(exchange.w.header().Get("Strict-Transport-Security"), "max-age=60");
}

}  // namespace
}  // namespace fathomly::server
