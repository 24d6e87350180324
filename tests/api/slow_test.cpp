// The one case that takes the full 10-second limit: an answer whose body
// stops arriving.

#include <gtest/gtest.h>

#include <memory>

#include "api/nextdns_client.h"
#include "api/pooled_http_client.h"
#include "fakes.h"
#include "mock_api.h"

namespace fathomly::api {
namespace {

TEST(StalledBody, EndsAtTheTimeLimitAsAReadFailure) {
  const fathomly::testing::MockApi mock("k");
  ASSERT_TRUE(mock.Configure(R"({"report":"domains","stall_ms":30000})"));
  const auto logger = std::make_shared<testing::RecordingLogger>();
  const NextDNSClient client(
      mock.HttpsURL(), "p", "k",
      std::make_unique<PooledHTTPClient>(HTTPClientOptions{.ca_file = mock.CaFile().string()}),
      logger);

  const Result<DomainsResponse> result = client.CollectDomains();
  ASSERT_FALSE(result.ok());
  const auto entries = logger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "error reading response body");
  EXPECT_NE(result.error().message.find("imed out"), std::string::npos) << result.error().message;

  // The stalled connection is dropped; the next call works on a new one.
  EXPECT_TRUE(client.CollectDevices().ok());
}

}  // namespace
}  // namespace fathomly::api
