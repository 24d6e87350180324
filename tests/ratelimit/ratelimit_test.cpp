#include "ratelimit/ratelimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace fathomly::ratelimit {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// A clock that only moves when the test moves it; safe to read from many
// threads at once.
class FakeClock {
 public:
  Clock AsClock() {
    return [this] { return TimePoint(nanoseconds(now_.load())); };
  }
  void Advance(nanoseconds by) { now_ += by.count(); }

 private:
  std::atomic<std::int64_t> now_{(24h).count() * 1'000'000'000};  // an arbitrary start
};

// `count` calls to Allow, each expected to give `allowed`, after moving the
// clock forward by `advance`.
struct Step {
  nanoseconds advance;
  int count;
  bool allowed;
};

struct BucketCase {
  const char* name;
  nanoseconds interval;
  std::int64_t size;
  std::vector<Step> steps;
};

void PrintTo(const BucketCase& c, std::ostream* os) { *os << c.name; }

class BucketTest : public ::testing::TestWithParam<BucketCase> {};

TEST_P(BucketTest, AllowsExactlyTheExpectedRequests) {
  const BucketCase& c = GetParam();
  FakeClock clock;
  RateLimiter limiter(c.interval, c.size, clock.AsClock());
  for (std::size_t s = 0; s < c.steps.size(); ++s) {
    const Step& step = c.steps[s];
    clock.Advance(step.advance);
    for (int i = 0; i < step.count; ++i) {
      ASSERT_EQ(limiter.Allow(), step.allowed) << "step " << s << ", call " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    TokenBucket, BucketTest,
    ::testing::Values(
        BucketCase{"ZeroIntervalIsUnlimitedEvenWithSizeZero", 0s, 0, {{0s, 1000, true}}},
        BucketCase{"NegativeIntervalIsUnlimited", -1s, -5, {{0s, 1000, true}, {1h, 1, true}}},
        BucketCase{"SizeZeroRefusesAll", 1s, 0, {{0s, 3, false}, {1h, 3, false}}},
        BucketCase{"NegativeSizeRefusesAll", 1ns, -1, {{0s, 1, false}, {24h, 1, false}}},
        // 100 at once, then one per second, and full again after 100 quiet seconds.
        BucketCase{"DefaultsBurstThenOnePerSecond",
                   1s,
                   100,
                   {{0s, 100, true},
                    {0s, 1, false},
                    {999ms, 1, false},
                    {1ms, 1, true},
                    {0s, 1, false},
                    {100s, 100, true},
                    {0s, 1, false}}},
        // A long quiet spell fills the bucket only up to its size.
        BucketCase{"RefillIsCappedAtSize", 1s, 3, {{0s, 3, true}, {24h, 3, true}, {0s, 1, false}}},
        // Fractions of a token carry over between requests.
        BucketCase{"PartialTokensAccumulate",
                   1s,
                   2,
                   {{0s, 2, true},
                    {1500ms, 1, true},
                    {0s, 1, false},
                    {499ms, 1, false},
                    {1ms, 1, true},
                    {0s, 1, false}}},
        // A refused request neither moves the last update nor leaves a debt:
        // the next token still arrives one interval after the last pass.
        BucketCase{"RefusedRequestsConsumeNothing",
                   1h,
                   1,
                   {{0s, 1, true},
                    {1s, 5, false},
                    {30min, 5, false},
                    {29min + 58s, 5, false},
                    {1s, 1, true},
                    {0s, 1, false}}},
        // One token per second, taken at t and tried at t + 999999999ns: the
        // deficit needs 0.99999997 ns to refill, which truncates to no wait.
        // One nanosecond earlier it needs two whole nanoseconds.
        BucketCase{"WaitUnderOneNanosecondCountsAsNone",
                   1s,
                   1,
                   {{0s, 1, true}, {999'999'998ns, 1, false}, {1ns, 1, true}, {0s, 1, false}}},
        BucketCase{"ClockStandingStillRefillsNothing",
                   1ns,
                   2,
                   {{0s, 2, true}, {0s, 10, false}, {1ns, 1, true}}}),
    [](const ::testing::TestParamInfo<BucketCase>& info) { return info.param.name; });

TEST(RateLimiter, ConcurrentBurstTakesEachTokenOnce) {
  constexpr int kSize = 64;
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 50;
  FakeClock clock;  // frozen: no refill while the burst runs
  RateLimiter limiter(1s, kSize, clock.AsClock());

  std::atomic<int> passed{0};
  std::latch start(kThreads);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kCallsPerThread; ++i) {
        if (limiter.Allow()) ++passed;
      }
    });
  }
  threads.clear();  // joins

  EXPECT_EQ(passed.load(), kSize);
  clock.Advance(1s);
  EXPECT_TRUE(limiter.Allow());
  EXPECT_FALSE(limiter.Allow());
}

// The interval arrives as a duration (the flag parser reads its text, and
// utils/duration_test covers that text and its errors).
TEST(RateLimiter, RefillsOneTokenPerInterval) {
  struct Case {
    nanoseconds interval;
    std::int64_t size;
    nanoseconds wait_for_next;  // 0: unlimited
  };
  const Case cases[] = {
      {1s, 2, 1s}, {90s, 1, 90s}, {250ms, 3, 250ms}, {90min, 1, 90min}, {0s, 0, 0s}, {-1s, 0, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval.count());
    FakeClock clock;
    RateLimiter limiter(c.interval, c.size, clock.AsClock());
    if (c.wait_for_next == 0s) {
      EXPECT_TRUE(limiter.unlimited());
      EXPECT_TRUE(limiter.Allow());
      continue;
    }
    for (std::int64_t i = 0; i < c.size; ++i) EXPECT_TRUE(limiter.Allow());
    EXPECT_FALSE(limiter.Allow());
    clock.Advance(c.wait_for_next - 1ms);
    EXPECT_FALSE(limiter.Allow());
    clock.Advance(1ms);
    EXPECT_TRUE(limiter.Allow());
  }
}

}  // namespace
}  // namespace fathomly::ratelimit
