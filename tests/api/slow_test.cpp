// The cases that take the full 10-second limit: an answer whose body stops
// arriving, and answers that keep arriving too slowly ever to end.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "api/nextdns_client.h"
#include "fakes.h"
#include "https/pooled_http_client.h"
#include "support/mock_api.h"

namespace fathomly::api {
namespace {

using testing::CollectStatus;
using testing::Named;

TEST(StalledBody, EndsAtTheTimeLimitAsAReadFailure) {
  const fathomly::testing::MockAPI mock("k");
  ASSERT_TRUE(mock.Configure(R"({"report":"domains","stall_ms":30000})"));
  const auto logger = std::make_shared<testing::RecordingLogger>();
  const NextDNSClient client(mock.HTTPSURL(), "p", "k",
                             std::make_unique<https::PooledHTTPClient>(
                                 https::HTTPClientOptions{.ca_file = mock.CAFile().string()}),
                             logger);

  const Result<Rows> result = client.Collect(Named("domains"));
  ASSERT_FALSE(result.ok());
  const auto entries = logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "error reading response body");
  EXPECT_NE(result.error().message.find("imed out"), std::string::npos) << result.error().message;

  // The stalled connection is dropped; the next call works on a new one.
  EXPECT_TRUE(client.Collect(Named("devices")).ok());
}

// An answer that never pauses long enough for a read to wait out the
// limit: the call still ends at its 10 s, and only its report fails.
struct Trickle {
  const char* name;
  std::string behaviour;  // for the domains report
  std::string message;    // the one log entry
};

class EndlessTrickle : public ::testing::TestWithParam<Trickle> {};

TEST_P(EndlessTrickle, EndsAtTheTimeLimit) {
  const fathomly::testing::MockAPI mock("k");
  ASSERT_TRUE(mock.Configure(GetParam().behaviour));
  const auto logger = std::make_shared<testing::RecordingLogger>();
  const NextDNSClient client(mock.HTTPSURL(), "p", "k",
                             std::make_unique<https::PooledHTTPClient>(
                                 https::HTTPClientOptions{.ca_file = mock.CAFile().string()}),
                             logger);

  EXPECT_TRUE(CollectStatus(client).ok());
  const auto started = std::chrono::steady_clock::now();
  const Result<Rows> result = client.Collect(Named("domains"));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GT(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(13));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().message.ends_with(": read: timed out")) << result.error().message;
  EXPECT_TRUE(result.error().message.starts_with("Get \"" + mock.HTTPSURL()))
      << result.error().message;
  const auto entries = logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, GetParam().message);
  EXPECT_TRUE(client.Collect(Named("devices")).ok());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndlessTrickle,
    ::testing::Values(
        // 200 ms a byte: the status line and headers (about 100 bytes) take
        // twice the limit.
        Trickle{"WholeAnswer", R"({"report":"domains","trickle_ms":200})", "error making request"},
        Trickle{"Body", R"({"report":"domains","trickle_body_ms":5})",
                "error reading response body"},
        Trickle{"EndlessBody", R"({"report":"domains","endless_body":true,"trickle_ms":1})",
                "error reading response body"},
        // Bytes at full speed, so that a read never has to wait; the body
        // grows a byte a chunk, too slowly to reach the size limit.
        Trickle{"EndlessPaddedChunks",
                R"({"report":"domains","endless_body":true,"chunk_padding":8000})",
                "error reading response body"},
        // One "100 Continue" each half second: fewer than the interim limit.
        Trickle{"InterimAnswers", R"({"report":"domains","endless_interim":true,"trickle_ms":20})",
                "error making request"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fathomly::api
