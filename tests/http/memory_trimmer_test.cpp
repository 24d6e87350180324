#include "http/memory_trimmer.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>

namespace fathomly::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kInterval = 100ms;

// A trimmer on an I/O context that the test runs itself: run() returns once
// nothing is pending, so a trim still to come keeps it running.
class MemoryTrimmerTest : public ::testing::Test {
 protected:
  boost::asio::io_context io_;
  int trims_ = 0;
  MemoryTrimmer trimmer_{io_, kInterval, [this] { ++trims_; }};
};

TEST_F(MemoryTrimmerTest, RequestsWithinAnIntervalGetOneTrimAtItsEnd) {
  const auto first = Clock::now();
  for (int i = 0; i < 50; ++i) trimmer_.Request();
  io_.run();
  EXPECT_EQ(trims_, 1);
  EXPECT_GE(Clock::now() - first, kInterval);
}

TEST_F(MemoryTrimmerTest, ARequestAfterATrimGetsATrimOfItsOwn) {
  trimmer_.Request();
  io_.run();
  io_.restart();
  trimmer_.Request();
  io_.run();
  EXPECT_EQ(trims_, 2);
}

TEST(MemoryTrimmerStopTest, CancelsThePendingTrimAndIgnoresLaterRequests) {
  // An interval far longer than the test: only a cancelled wait lets run()
  // return in time.
  boost::asio::io_context io;
  int trims = 0;
  MemoryTrimmer trimmer(io, 60s, [&trims] { ++trims; });
  trimmer.Request();
  trimmer.Stop();
  trimmer.Request();
  const auto stopped = Clock::now();
  io.run_for(20s);
  EXPECT_EQ(trims, 0);
  EXPECT_LT(Clock::now() - stopped, 10s);
}

}  // namespace
}  // namespace fathomly::http
