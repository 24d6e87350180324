#include "http/handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace fathomly::http {
namespace {

TEST(HeaderTest, NamesCompareWithoutCaseAndOrderIsKept) {
  Header header;
  header.Add("X-Thing", "one");
  header.Add("x-thing", "two");
  header.Add("Other", "three");

  EXPECT_EQ(header.Get("X-THING"), "one");
  EXPECT_EQ(header.Values("x-Thing"), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(header.Has("other"));
  EXPECT_EQ(header.Get("Missing"), "");

  header.Set("X-Thing", "only");
  EXPECT_EQ(header.Values("X-Thing"), std::vector<std::string>{"only"});

  header.Del("OTHER");
  EXPECT_FALSE(header.Has("Other"));
  ASSERT_EQ(header.fields().size(), 1u);
}

TEST(ResponseWriterTest, FirstStatusWinsAndWriteImpliesOk) {
  ResponseWriter first;
  first.WriteHeader(404);
  first.WriteHeader(500);
  first.Write("x");
  EXPECT_EQ(first.status(), 404);

  ResponseWriter implied;
  implied.Write("a");
  implied.Write("b");
  implied.WriteHeader(500);
  EXPECT_EQ(implied.status(), 200);
  EXPECT_EQ(implied.body(), "ab");
}

TEST(ErrorAnswersTest, PlainTextWithNosniffAndLineFeed) {
  ResponseWriter w;
  w.header().Set("Content-Length", "12345");
  w.header().Set("Content-Type", "application/json");
  NotFound(w, Request{});
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");
  EXPECT_EQ(w.header().Values("Content-Type"),
            std::vector<std::string>{"text/plain; charset=utf-8"});
  EXPECT_EQ(w.header().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(w.header().Has("Content-Length"));

  ResponseWriter teapot;
  Error(teapot, "short and stout", 418);
  EXPECT_EQ(teapot.status(), 418);
  EXPECT_EQ(teapot.body(), "short and stout\n");
}

TEST(DeferTest, FinishCountsOnceHoweverOftenCalled) {
  int finished = 0;
  ResponseWriter w;
  w.set_on_finish([&finished] { ++finished; });
  ResponseWriter::Finish finish = w.Defer();
  EXPECT_TRUE(w.deferred());
  EXPECT_EQ(finished, 0);
  finish();
  ResponseWriter::Finish copy = finish;
  finish();
  copy();
  EXPECT_EQ(finished, 1);
}

TEST(DeferTest, DroppingEveryCopyUncalledFinishes) {
  int finished = 0;
  ResponseWriter w;
  w.set_on_finish([&finished] { ++finished; });
  {
    ResponseWriter::Finish finish = w.Defer();
    ResponseWriter::Finish copy = finish;
  }
  EXPECT_EQ(finished, 1);
}

TEST(DeferTest, AnswerWaitsForEveryDeferral) {
  int finished = 0;
  ResponseWriter w;
  w.set_on_finish([&finished] { ++finished; });
  ResponseWriter::Finish outer = w.Defer();
  ResponseWriter::Finish inner = w.Defer();
  outer();
  EXPECT_EQ(finished, 0);
  inner();
  EXPECT_EQ(finished, 1);
}

TEST(RunOnOwnThreadTest, RunsOffTheCallingThreadAndFinishesAfterTheHandler) {
  std::promise<void> finished;
  std::atomic<bool> handler_done{false};
  std::thread::id handler_thread;
  ResponseWriter w;
  w.set_on_finish([&] {
    EXPECT_TRUE(handler_done.load());
    finished.set_value();
  });
  const Request request;

  RunOnOwnThread([&](ResponseWriter& writer, const Request& r) {
    handler_thread = std::this_thread::get_id();
    EXPECT_EQ(&r, &request);
    writer.Write("slow");
    handler_done = true;
  })(w, request);

  EXPECT_TRUE(w.deferred());
  ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(handler_thread, std::this_thread::get_id());
  EXPECT_EQ(w.body(), "slow");
}

TEST(RunOnOwnThreadTest, AThrowingHandlerBecomesAServerError) {
  std::promise<void> finished;
  ResponseWriter w;
  w.set_on_finish([&] { finished.set_value(); });
  RunOnOwnThread([](ResponseWriter&, const Request&) { throw std::runtime_error("boom"); })(
      w, Request{});
  ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(w.status(), 500);
}

}  // namespace
}  // namespace fathomly::http
