// The handlers of the chain that the web configuration adds: the response
// headers and basic authentication, whose bcrypt runs on the pool of check
// threads and whose remembered outcomes never wait for it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "server/basic_auth_middleware.h"
#include "server/request.h"
#include "webconfig/password_hash.h"

namespace fathomly::server {
namespace {

using namespace std::chrono_literals;

// Everything a handler of the chain needs for one request, and what came of
// it: whether the chain went on to the route table, and when the answer was
// released.
struct Exchange {
  explicit Exchange(const std::string& authorization = "") {
    r.method = "GET";
    r.target = r.path = "/metrics";
    if (!authorization.empty()) r.header.Set("Authorization", authorization);
    w.set_on_finish([this] { released.set_value(); });
    request.rest = [this](http::ResponseWriter& writer, const http::Request&) {
      routed = true;
      writer.Write("routed");
    };
  }

  // Runs the handler; when it suspended the request, waits for the answer.
  void Through(const HandlerFunc& handler) {
    handler(request);
    if (request.suspended) {
      ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "never answered";
    }
  }

  // Whether the answer was released by the time the handler returned.
  bool AnsweredAtOnce() const { return answer.wait_for(0s) == std::future_status::ready; }

  http::ResponseWriter w;
  http::Request r;
  Request request{.writer = w, .http_request = r, .error = std::nullopt};
  bool routed = false;
  std::promise<void> released;
  std::shared_future<void> answer = released.get_future().share();
};

constexpr char kAlice[] = "Basic YWxpY2U6d29uZGVybGFuZA==";  // alice:wonderland

std::shared_ptr<webconfig::BasicAuthChecker> Checker() {
  Result<std::string> hash = webconfig::HashPassword("wonderland", 4);
  EXPECT_TRUE(hash) << hash.error().message;
  auto checker = webconfig::BasicAuthChecker::New({{"alice", hash ? *hash : ""}});
  EXPECT_TRUE(checker) << checker.error().message;
  return checker ? std::shared_ptr<webconfig::BasicAuthChecker>(std::move(checker.value()))
                 : nullptr;
}

std::shared_ptr<webconfig::CheckPool> Pool(int workers = 2, std::size_t max_waiting = 16) {
  auto pool = webconfig::CheckPool::New(workers, max_waiting);
  EXPECT_TRUE(pool) << pool.error().message;
  return pool ? std::shared_ptr<webconfig::CheckPool>(std::move(pool.value())) : nullptr;
}

void ExpectRefused(const Exchange& exchange) {
  // A suspended request's refusal is its continuation's: the chain has
  // already stopped.
  EXPECT_TRUE(exchange.request.suspended || exchange.request.error.has_value());
  EXPECT_FALSE(exchange.routed);
  EXPECT_EQ(exchange.w.status(), 401);
  EXPECT_EQ(exchange.w.header().Get("WWW-Authenticate"), "Basic");
  EXPECT_EQ(exchange.w.body(), "Unauthorized\n");
}

TEST(BasicAuthMiddleware, ChecksAFirstPasswordOnThePoolThenGoesOnWithTheChain) {
  const HandlerFunc middleware = BasicAuth(Checker(), Pool());
  Exchange exchange(kAlice);
  exchange.Through(middleware);
  EXPECT_TRUE(exchange.request.suspended);
  EXPECT_FALSE(exchange.request.error.has_value());
  EXPECT_TRUE(exchange.routed);
  EXPECT_EQ(exchange.w.body(), "routed");
  EXPECT_TRUE(exchange.w.header().fields().empty());
}

TEST(BasicAuthMiddleware, RefusesEveryOtherRequestWithTheSameAnswer) {
  const HandlerFunc middleware = BasicAuth(Checker(), Pool());
  const std::string refused[] = {
      "",                                    // no credentials
      "Basic Ym9iOndvbmRlcmxhbmQ=",          // bob:wonderland
      "Basic YWxpY2U6V29uZGVybGFuZA==",      // alice:Wonderland
      "Bearer YWxpY2U6d29uZGVybGFuZA==",     // another scheme
      "Basic YWxpY2U6d29uZGVybGFuZA",        // cut short
      "Basic YWxpY2U6d29uZGVybGFuZABqdW5r",  // alice:wonderland\0junk
  };
  for (const std::string& authorization : refused) {
    SCOPED_TRACE(authorization);
    Exchange exchange(authorization);
    exchange.Through(middleware);
    ExpectRefused(exchange);
  }
}

// A pool whose workers are all busy and whose queue is full until release.
struct BlockedPool {
  BlockedPool() {
    const std::shared_future<void> blocked = gate.get_future().share();
    // One job runs on the only worker, one waits in the only place.
    EXPECT_TRUE(pool->TryRun([blocked] { blocked.wait(); }));
    while (pool->waiting() != 0) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(pool->TryRun([blocked] { blocked.wait(); }));
  }
  ~BlockedPool() { gate.set_value(); }

  std::shared_ptr<webconfig::CheckPool> pool = Pool(1, 1);
  std::promise<void> gate;
};

TEST(BasicAuthMiddleware, ARememberedOutcomeNeverWaitsForThePool) {
  const auto checker = Checker();
  ASSERT_TRUE(checker->Check("alice", "wonderland"));
  ASSERT_FALSE(checker->Check("alice", "alice"));
  const std::size_t runs = checker->bcrypt_runs();
  const BlockedPool blocked;
  const HandlerFunc middleware = BasicAuth(checker, blocked.pool);

  // The remembered success passes on the spot, and the chain goes on.
  Exchange right(kAlice);
  middleware(right.request);
  EXPECT_FALSE(right.request.suspended);
  EXPECT_FALSE(right.request.error.has_value());
  EXPECT_FALSE(right.w.wrote_header());

  // The remembered failure, and a password no hash can match, are refused on
  // the spot.
  for (const char* authorization : {"Basic YWxpY2U6YWxpY2U=",                 // alice:alice
                                    "Basic YWxpY2U6d29uZGVybGFuZABqdW5r"}) {  // NUL inside
    SCOPED_TRACE(authorization);
    Exchange wrong(authorization);
    middleware(wrong.request);
    EXPECT_FALSE(wrong.request.suspended);
    ExpectRefused(wrong);
  }
  EXPECT_EQ(checker->bcrypt_runs(), runs);
}

TEST(BasicAuthMiddleware, ACheckThatCannotBeQueuedIsRefusedAtOnce) {
  const auto checker = Checker();
  const BlockedPool blocked;
  const HandlerFunc middleware = BasicAuth(checker, blocked.pool);
  // Even the right password: only bcrypt could tell, and no worker is free.
  for (const char* authorization : {kAlice, "Basic YWxpY2U6YWxpY2U="}) {
    SCOPED_TRACE(authorization);
    Exchange exchange(authorization);
    middleware(exchange.request);
    EXPECT_TRUE(exchange.AnsweredAtOnce());
    ExpectRefused(exchange);
  }
  EXPECT_EQ(checker->bcrypt_runs(), 0u);
}

}  // namespace
}  // namespace fathomly::server
