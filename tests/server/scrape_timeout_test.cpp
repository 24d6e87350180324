// The scraper's timeout header: which values are a timeout, how much of it a
// scrape gets, and that the scrape sees its deadline and nothing after it.

#include "server/scrape_timeout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "metrics/scrape_deadline.h"

namespace fathomly::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(ScrapeTimeout, OnlyAPositiveDecimalNumberOfSecondsIsATimeout) {
  // A fraction may have trailing zeros ("120.000" is 120 s), but a sign, an exponent, a unit or a
  // leading space rejects the whole value, and so does a zero.
  const std::pair<std::string, std::optional<nanoseconds>> cases[] = {
      {"10", seconds{10}},
      {"9.5", milliseconds{9500}},
      {"0.25", milliseconds{250}},
      {"120.000", seconds{120}},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"0.0", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1e3", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"10s", std::nullopt},
      {" 10", std::nullopt},
      {"1.2.3", std::nullopt},
      {".", std::nullopt},
      {"99999999999", std::nullopt},  // beyond a year
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(ParseScrapeTimeout(value), want) << '"' << value << '"';
  }
}

TEST(ScrapeTimeout, TheOffsetComesOffUnlessItWouldLeaveNothing) {
  EXPECT_EQ(TimeToAnswer(seconds{10}, milliseconds{500}), milliseconds{9500});
  EXPECT_EQ(TimeToAnswer(seconds{10}, nanoseconds{0}), seconds{10});
  // Taking 500 ms off 400 ms would leave less than nothing, so the whole timeout stays.
  EXPECT_EQ(TimeToAnswer(milliseconds{400}, milliseconds{500}), milliseconds{400});
  // The edge case: a remainder of exactly zero counts as nothing left, so the offset is dropped
  // here too.
  EXPECT_EQ(TimeToAnswer(milliseconds{500}, milliseconds{500}), milliseconds{500});
}

// What the scrape saw as its deadline, measured from before the request.
struct Seen {
  std::optional<metrics::ScrapeDeadline::TimePoint> deadline;
  std::chrono::steady_clock::time_point asked;
};

// Runs one request through the wrapped handler and returns what the inner one saw. The inner
// handler writes to a local by reference, which works because it runs before the outer call
// returns. An empty header_value sends no header at all, not an empty one.
Seen RunScrape(const std::string& header_value, nanoseconds offset) {
  Seen seen;
  const http::Handler handler =
      AnswerBeforeScraperTimeout(offset, [&seen](http::ResponseWriter&, const http::Request&) {
        seen.deadline = metrics::ScrapeDeadline::Current();
      });
  http::Request request;
  if (!header_value.empty()) request.header.Add(kScrapeTimeoutHeader, header_value);
  http::ResponseWriter writer;
  // Read just before the call, so a deadline counted from inside the handler cannot fall earlier
  // than asked plus the time to answer.
  seen.asked = std::chrono::steady_clock::now();
  handler(writer, request);
  return seen;
}

TEST(ScrapeTimeout, TheScrapeSeesItsDeadlineWhileItRunsOnly) {
  const Seen seen = RunScrape("10", milliseconds{500});
  ASSERT_TRUE(seen.deadline.has_value());
  // 10 s less the offset of 0.5 s gives 9.5 s. The lower bound is exact; the upper one allows 5 s
  // for a slow machine.
  EXPECT_GE(*seen.deadline, seen.asked + milliseconds{9500});
  EXPECT_LT(*seen.deadline, seen.asked + milliseconds{9500} + seconds{5});
  // The deadline is gone from this thread once the handler has returned, so later work does not
  // inherit it.
  EXPECT_FALSE(metrics::ScrapeDeadline::Current().has_value());

  // A missing header and an unreadable one both let the scrape run without a deadline.
  EXPECT_FALSE(RunScrape("", milliseconds{500}).deadline.has_value());
  EXPECT_FALSE(RunScrape("soon", milliseconds{500}).deadline.has_value());
}

}  // namespace
}  // namespace fathomly::server
