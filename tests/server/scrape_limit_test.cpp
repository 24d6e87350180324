// The bound on scrapes in flight: who gets a place, who is refused and how,
// when places come back, and the count of refusals.

#include "server/scrape_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace fathomly::server {
namespace {

using std::chrono::seconds;

// A scrape that waits until the test lets it go, and counts how many have
// started.
class HeldScrapes {
 public:
  http::Handler Handler() {
    return [this](http::ResponseWriter& w, const http::Request&) {
      {
        std::lock_guard lock(mutex_);
        ++started_;
      }
      changed_.notify_all();
      released_.wait();
      w.Write("scraped");
    };
  }

  // True once `count` scrapes have started (waits at most 10 s).
  bool WaitForStarted(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, seconds(10), [&] { return started_ >= count; });
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  void ReleaseAll() { release_.set_value(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

// One request through the limited handler, with a writer that reports when
// the server would send its answer.
class Exchange {
 public:
  explicit Exchange(const http::Handler& handler) {
    writer_.set_on_finish([this] { finished_.set_value(); });
    handler(writer_, request_);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Whether the answer waits for a scrape thread.
  bool deferred() const { return writer_.deferred(); }
  // True once the answer is ready (waits at most 10 s).
  bool WaitForAnswer() { return done_.wait_for(seconds(10)) == std::future_status::ready; }
  const http::ResponseWriter& writer() const { return writer_; }

 private:
  http::ResponseWriter writer_;
  http::Request request_;
  std::promise<void> finished_;
  std::future<void> done_ = finished_.get_future();
};

TEST(ScrapeLimitTest, PastTheBoundAScrapeIsRefusedAtOnceWithoutRunning) {
  auto limit = std::make_shared<ScrapeLimit>(2);
  HeldScrapes scrapes;
  const http::Handler handler = LimitScrapes(limit, scrapes.Handler());

  Exchange first(handler);
  Exchange second(handler);
  ASSERT_TRUE(scrapes.WaitForStarted(2));
  EXPECT_TRUE(first.deferred());
  EXPECT_TRUE(second.deferred());
  EXPECT_EQ(limit->in_flight(), 2);

  // Answered on the calling thread, before the handler returned: no thread.
  Exchange third(handler);
  EXPECT_FALSE(third.deferred());
  EXPECT_EQ(third.writer().status(), 503);
  EXPECT_EQ(third.writer().body(), "Limit of concurrent requests reached (2), try again later.\n");
  EXPECT_EQ(third.writer().header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(third.writer().header().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(limit->refused(), 1u);
  EXPECT_EQ(limit->in_flight(), 2);

  scrapes.ReleaseAll();
  ASSERT_TRUE(first.WaitForAnswer());
  ASSERT_TRUE(second.WaitForAnswer());
  EXPECT_EQ(first.writer().body(), "scraped");
  EXPECT_EQ(second.writer().body(), "scraped");
  EXPECT_EQ(scrapes.started(), 2);
  // The places are free before the answers go out.
  EXPECT_EQ(limit->in_flight(), 0);

  Exchange fourth(handler);
  EXPECT_TRUE(fourth.deferred());
  ASSERT_TRUE(fourth.WaitForAnswer());
  EXPECT_EQ(fourth.writer().status(), 200);
  EXPECT_EQ(limit->refused(), 1u);
}

TEST(ScrapeLimitTest, ZeroOrLessMeansNoBound) {
  // More than the flag's default of 40, so that no hidden default applies.
  constexpr int kScrapes = 41;
  for (const std::int64_t max : {0, -1}) {
    SCOPED_TRACE(max);
    auto limit = std::make_shared<ScrapeLimit>(max);
    HeldScrapes scrapes;
    const http::Handler handler = LimitScrapes(limit, scrapes.Handler());
    std::vector<std::unique_ptr<Exchange>> exchanges;
    for (int i = 0; i < kScrapes; ++i) exchanges.push_back(std::make_unique<Exchange>(handler));
    EXPECT_TRUE(scrapes.WaitForStarted(kScrapes));
    EXPECT_EQ(limit->in_flight(), kScrapes);
    EXPECT_EQ(limit->refused(), 0u);
    scrapes.ReleaseAll();
    for (auto& exchange : exchanges) {
      ASSERT_TRUE(exchange->WaitForAnswer());
      EXPECT_EQ(exchange->writer().status(), 200);
    }
    EXPECT_EQ(limit->in_flight(), 0);
  }
}

TEST(ScrapeLimitTest, AScrapeThatThrowsGivesItsPlaceBack) {
  auto limit = std::make_shared<ScrapeLimit>(1);
  const http::Handler handler =
      LimitScrapes(limit, [](http::ResponseWriter&, const http::Request&) {
        throw std::runtime_error("scrape failed");
      });
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Exchange exchange(handler);
    ASSERT_TRUE(exchange.WaitForAnswer());
    EXPECT_EQ(exchange.writer().status(), 500);
    EXPECT_EQ(limit->in_flight(), 0);
  }
  EXPECT_EQ(limit->refused(), 0u);
}

TEST(ScrapeLimitTest, RefusalsAreACounterWithoutLabels) {
  ScrapeLimit limit(1);
  ASSERT_TRUE(limit.TryEnter());
  EXPECT_FALSE(limit.TryEnter());
  EXPECT_FALSE(limit.TryEnter());
  limit.Leave();
  ASSERT_TRUE(limit.TryEnter());
  limit.Leave();

  std::vector<prom::DescPtr> descs;
  limit.Describe([&](prom::DescPtr desc) { descs.push_back(std::move(desc)); });
  ASSERT_EQ(descs.size(), 1u);
  EXPECT_EQ(descs[0]->fq_name, "fathomly_scrapes_refused_total");
  EXPECT_THAT(descs[0]->help, ::testing::HasSubstr("--web.max-requests"));
  EXPECT_TRUE(descs[0]->variable_labels.empty());

  std::vector<prom::Metric> samples;
  limit.Collect([&](Result<prom::Metric> metric) {
    ASSERT_TRUE(metric.ok()) << metric.error().message;
    samples.push_back(*metric);
  });
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].type(), prom::ValueType::kCounter);
  EXPECT_EQ(samples[0].value(), 2);
}

}  // namespace
}  // namespace fathomly::server
