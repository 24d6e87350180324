// The metrics handler's count of the scrapes it answers: by status, with the
// scrapes in flight, named and helped as client_golang's promhttp does, and
// counted once whether answered at once or on a thread of its own.

#include "prom/handler_requests.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "prom/metrics_handler.h"
#include "prom/registry.h"

namespace fathomly::prom {
namespace {

int Serve(const http::Handler& handler, http::ResponseWriter& w) {
  http::Request request;
  request.method = "GET";
  request.target = request.path = "/metrics";
  handler(w, request);
  return w.status();
}

http::Handler AnswerWith(int status) {
  return [status](http::ResponseWriter& w, const http::Request&) {
    w.WriteHeader(status);
    w.Write("x");
  };
}

TEST(HandlerRequests, ServedAsPromhttpNamesAndHelpsThem) {
  auto requests = std::make_shared<HandlerRequests>();
  auto registry = std::make_shared<Registry>();
  ASSERT_TRUE(registry->Register(requests).ok());
  const http::Handler handler = CountImmediateAnswers(
      requests, CountScrape(requests, HandlerFor(registry, {.registry = registry})));
  http::ResponseWriter first;
  ASSERT_EQ(Serve(handler, first), 200);
  // The first scrape sees itself in flight and no scrape answered yet.
  EXPECT_NE(first.body().find(
                "# HELP promhttp_metric_handler_requests_in_flight Current number of scrapes "
                "being served.\n"
                "# TYPE promhttp_metric_handler_requests_in_flight gauge\n"
                "promhttp_metric_handler_requests_in_flight 1\n"
                "# HELP promhttp_metric_handler_requests_total Total number of scrapes by HTTP "
                "status code.\n"
                "# TYPE promhttp_metric_handler_requests_total counter\n"
                "promhttp_metric_handler_requests_total{code=\"200\"} 0\n"
                "promhttp_metric_handler_requests_total{code=\"500\"} 0\n"
                "promhttp_metric_handler_requests_total{code=\"503\"} 0\n"),
            std::string::npos)
      << first.body();
  http::ResponseWriter second;
  ASSERT_EQ(Serve(handler, second), 200);
  EXPECT_NE(second.body().find("promhttp_metric_handler_requests_total{code=\"200\"} 1\n"),
            std::string::npos)
      << second.body();
  EXPECT_EQ(requests->InFlight(), 0);
}

TEST(HandlerRequests, CountsEachAnswerOnceByItsStatus) {
  auto requests = std::make_shared<HandlerRequests>();
  // As the server stacks them, with or without a thread of its own between
  // the two: each answer counts once.
  const auto stacked = [&requests](http::Handler inner) {
    return CountImmediateAnswers(requests, CountScrape(requests, std::move(inner)));
  };
  for (const int status : {200, 200, 500, 404}) {
    http::ResponseWriter w;
    EXPECT_EQ(Serve(stacked(AnswerWith(status)), w), status);
  }
  EXPECT_EQ(requests->Answered(200), 2u);
  EXPECT_EQ(requests->Answered(500), 1u);
  EXPECT_EQ(requests->Answered(404), 1u);
  EXPECT_EQ(requests->Answered(503), 0u);

  // A refusal answered at once, with no scrape behind it.
  http::ResponseWriter refused;
  EXPECT_EQ(Serve(CountImmediateAnswers(requests, AnswerWith(503)), refused), 503);
  EXPECT_EQ(requests->Answered(503), 1u);

  // A deferred answer is counted by the thread that finishes it, not where
  // it was deferred.
  http::ResponseWriter deferred;
  const http::Handler defers_then_answers = [&requests](http::ResponseWriter& w,
                                                        const http::Request& r) {
    http::ResponseWriter::Finish finish = w.Defer();
    CountScrape(requests, AnswerWith(200))(w, r);
    finish();
  };
  Serve(CountImmediateAnswers(requests, defers_then_answers), deferred);
  EXPECT_EQ(requests->Answered(200), 3u);
  EXPECT_EQ(requests->InFlight(), 0);
}

TEST(HandlerRequests, AScrapeThatThrowsLeavesNothingInFlight) {
  auto requests = std::make_shared<HandlerRequests>();
  const http::Handler throws = [&requests](http::ResponseWriter&, const http::Request&) {
    EXPECT_EQ(requests->InFlight(), 1);
    throw std::runtime_error("scrape failed");
  };
  http::ResponseWriter w;
  EXPECT_THROW(Serve(CountScrape(requests, throws), w), std::runtime_error);
  EXPECT_EQ(requests->InFlight(), 0);
}

}  // namespace
}  // namespace fathomly::prom
