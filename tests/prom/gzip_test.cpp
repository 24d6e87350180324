/*
 * Compresses bodies with GzipCompress, inflates them again with Gunzip and expects the same bytes
 * back. One test varies size and content, the other calls the compressor from several threads at
 * once.
 */
#include "prom/gzip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "gunzip.h"

namespace fathomly::prom {
namespace {

// The fixed seed gives the same bytes on each run. Random bytes hardly compress, so the output is
// about as large as the input.
std::string RandomBytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST(GzipCompress, RoundTripsBodiesOfEverySize) {
  std::string repetitive;
  for (int i = 0; i < 20000; ++i)
    repetitive += "nextdns_device_queries{id=\"" + std::to_string(i) + "\"} 1\n";
  const std::string cases[] = {"", "x", "# EOF\n", repetitive, RandomBytes(300000)};
  for (const auto& input : cases) {
    const auto compressed = GzipCompress(input);
    ASSERT_TRUE(compressed) << compressed.error().what();
    // The header takes 10 bytes and the trailer 8, even for an empty body.
    ASSERT_GE(compressed->size(), 18U);  // gzip header and trailer
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[1]), 0x8B);
    EXPECT_EQ(testing::Gunzip(compressed.value()), input)
        << "input of " << input.size() << " bytes";
  }
  // A round trip would also succeed with data merely stored, so this checks that repetition really
  // shrinks.
  EXPECT_LT(GzipCompress(repetitive)->size(), repetitive.size() / 10);
}

// Reused compression streams must start clean for every body, also when
// threads take and return them at once.
TEST(GzipCompress, ConcurrentCallsEachGetTheirOwnBody) {
  constexpr int kThreads = 4;
  std::atomic<int> intact{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &intact] {
        for (int i = 0; i < 50; ++i) {
          // Text and length differ between calls, so bytes from another body show up: thread 2
          // with i = 3 ends in 300 times 'c'.
          const std::string body = "thread " + std::to_string(t) + " body " + std::to_string(i) +
                                   std::string(static_cast<std::size_t>(i * 100), 'a' + t);
          const auto compressed = GzipCompress(body);
          if (compressed && testing::Gunzip(compressed.value()) == body) ++intact;
        }
      });
    }
  }
  EXPECT_EQ(intact, kThreads * 50);
}

}  // namespace
}  // namespace fathomly::prom
