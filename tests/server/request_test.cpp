/*
 * Checks the failure answer of a request and the rate limit middleware in process, with no server
 * or socket. An Exchange stands for one request: a test passes its request to Fail or to the
 * middleware, then reads the outcome from the writer and from the request's error. The limiter is
 * what carries over from one Exchange to the next, so the order of calls decides which request is
 * refused.
 */
#include "server/request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ratelimit/ratelimit.h"
#include "server/ratelimit_middleware.h"

namespace fathomly::server {
namespace {

using namespace std::chrono_literals;

// Everything a handler of the chain needs for one request.
struct Exchange {
  Exchange() {
    r.method = "GET";
    r.target = r.path = "/healthz";
  }

  // w and r must stay declared before request, because its initializer uses them and members are
  // initialized in declaration order.
  http::ResponseWriter w;
  http::Request r;
  Request request{.writer = w, .http_request = r, .error = std::nullopt};
};

TEST(RequestFail, WritesTheErrorTextOrTheCode) {
  struct Case {
    int code;
    std::optional<std::string> error;
    std::string body;
  };
  const Case cases[] = {
      {429, std::nullopt, "Error 429"},
      {503, std::nullopt, "Error 503"},
      {429, "rate limit exceeded", "rate limit exceeded"},
      {403, "<b>no</b>", "<b>no</b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Exchange exchange;
    // Without an error the body is built from the code, as in "Error 503"; with one, its text is
    // written as it is, markup included.
    if (c.error) exchange.request.error = fathomly::Error{*c.error};
    exchange.request.Fail(c.code);
    EXPECT_EQ(exchange.w.status(), c.code);
    EXPECT_EQ(exchange.w.body(), c.body);
  }
}

TEST(RequestFail, ReplacesAnEarlierContentTypeAndAddsNoOtherHeader) {
  Exchange exchange;
  exchange.w.header().Set("Content-Type", "application/json");
  exchange.request.Fail(429);
  EXPECT_EQ(exchange.w.header().Values("Content-Type"), std::vector<std::string>{"text/html"});
  EXPECT_EQ(exchange.w.header().fields().size(), 1u);
}

TEST(RatelimitMiddleware, PassesUntouchedWhileTokensLast) {
  // The interval of an hour keeps a refill from adding tokens while the test runs.
  auto limiter = std::make_shared<ratelimit::RateLimiter>(1h, 2);
  const HandlerFunc middleware = Ratelimit(limiter);
  for (int i = 0; i < 2; ++i) {
    Exchange exchange;
    middleware(exchange.request);
    EXPECT_FALSE(exchange.request.error.has_value());
    EXPECT_FALSE(exchange.w.wrote_header());
    EXPECT_TRUE(exchange.w.body().empty());
    EXPECT_TRUE(exchange.w.header().fields().empty());
  }
}

TEST(RatelimitMiddleware, RefusesWith429WhenTheBucketIsEmpty) {
  const HandlerFunc middleware = Ratelimit(std::make_shared<ratelimit::RateLimiter>(1h, 1));
  Exchange first;
  middleware(first.request);
  // Makes sure the single token went to this request, so that the next one finds none.
  ASSERT_FALSE(first.request.error.has_value());

  Exchange refused;
  middleware(refused.request);
  ASSERT_TRUE(refused.request.error.has_value());
  EXPECT_EQ(refused.request.error->message, "rate limit exceeded");
  EXPECT_EQ(refused.w.status(), 429);
  EXPECT_EQ(refused.w.body(), "rate limit exceeded");
  ASSERT_EQ(refused.w.header().fields().size(), 1u);
  EXPECT_EQ(refused.w.header().Get("Content-Type"), "text/html");
}

TEST(RatelimitMiddleware, UnlimitedBucketNeverRefuses) {
  // An interval and a size of zero together mean no limit, not a bucket that is always empty.
  const HandlerFunc middleware = Ratelimit(std::make_shared<ratelimit::RateLimiter>(0s, 0));
  for (int i = 0; i < 1000; ++i) {
    Exchange exchange;
    middleware(exchange.request);
    ASSERT_FALSE(exchange.request.error.has_value()) << "request " << i;
  }
}

}  // namespace
}  // namespace fathomly::server
