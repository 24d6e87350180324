// The real exporter's bound on scrapes in flight (--web.max-requests) against
// the mock NextDNS API made slow: the metrics path and /probe share it, a
// scrape past it is refused at once with no API call and counted, and the
// health check and the landing page are never refused.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/exporter.h"
#include "support/mock_api.h"
#include "support/reports.h"

namespace fathomly::testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using ::testing::HasSubstr;

constexpr char kOwnProfile[] = "abc123";
constexpr char kOtherProfile[] = "xyz789";
// How long the mock holds every scrape's first report: long enough for the
// test to look at the exporter while two scrapes wait for it.
constexpr char kSlowFirstReport[] = R"({"report":"status","delay_ms":3000})";

class ScrapeLimitTest : public ::testing::Test {
 protected:
  void StartExporter(const std::vector<std::string>& args) {
    ASSERT_TRUE(mock_.ready()) << "the mock API did not start";
    ExporterOptions options;
    options.env = mock_.ExporterEnv();
    options.args = args;
    exporter_ = std::make_unique<Exporter>(options);
    ASSERT_TRUE(exporter_->WaitUntilServing()) << exporter_->process().Stderr();
  }

  HTTPResponse Get(const std::string& path) const {
    HTTPRequestOptions options;
    options.timeout = seconds(60);
    return HTTPGet(exporter_->URL(path), options);
  }

  std::future<HTTPResponse> GetLater(const std::string& path) const {
    return std::async(std::launch::async, [this, path] { return Get(path); });
  }

  // True once the mock has been asked a report of each profile (waits at
  // most 10 s): then a scrape of each is in flight at the exporter.
  bool WaitUntilBothProfilesAsked() const {
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      bool own = false;
      bool other = false;
      for (const json& request : mock_.Stats().value("recent", json::array())) {
        const std::string path = request.value("path", "");
        own = own || path.find(kOwnProfile) != std::string::npos;
        other = other || path.find(kOtherProfile) != std::string::npos;
      }
      if (own && other) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  long ReportRequests() const { return mock_.Stats().value("requests", -1L); }

  MockAPI mock_{"test-key", {"--profiles", std::string(kOwnProfile) + "," + kOtherProfile}};
  std::unique_ptr<Exporter> exporter_;
};

bool Waiting(const std::future<HTTPResponse>& answer) {
  return answer.wait_for(seconds(0)) == std::future_status::timeout;
}

TEST_F(ScrapeLimitTest, MetricsAndProbeShareTheBoundAndTheThirdIsRefusedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartExporter({"--web.max-requests=2"}));
  ASSERT_TRUE(mock_.Configure(kSlowFirstReport));
  auto metrics = GetLater("/metrics");
  auto probe = GetLater(std::string("/probe?target=") + kOtherProfile);
  ASSERT_TRUE(WaitUntilBothProfilesAsked()) << mock_.StatsText();

  // One scrape of each route holds the two places: a probe is refused.
  const HTTPResponse refused = Get(std::string("/probe?target=") + kOwnProfile);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(refused.body, "Limit of concurrent requests reached (2), try again later.\n");
  // Answered at once: the two scrapes still wait for the API.
  EXPECT_TRUE(Waiting(metrics));
  EXPECT_TRUE(Waiting(probe));
  // So is a scrape of the metrics path.
  EXPECT_EQ(Get("/metrics").status, 503);

  // The health check and the landing page do not count against the bound.
  EXPECT_EQ(Get("/healthz").status, 200);
  EXPECT_EQ(Get("/").status, 200);
  EXPECT_TRUE(Waiting(metrics));
  EXPECT_TRUE(Waiting(probe));

  const HTTPResponse metrics_answer = metrics.get();
  const HTTPResponse probe_answer = probe.get();
  EXPECT_EQ(metrics_answer.status, 200) << metrics_answer.body;
  EXPECT_EQ(probe_answer.status, 200) << probe_answer.body;
  EXPECT_THAT(metrics_answer.body, HasSubstr("\nnextdns_up 1\n"));
  EXPECT_THAT(probe_answer.body, HasSubstr("\nnextdns_up 1\n"));

  // Once they are done, the places are free again; the refusal is counted
  // and cost no API call.
  ASSERT_TRUE(mock_.Configure(R"({"report":"status"})"));
  const HTTPResponse after = Get("/metrics");
  ASSERT_EQ(after.status, 200) << after.body;
  EXPECT_THAT(after.body, HasSubstr("\n# TYPE fathomly_scrapes_refused_total counter\n"
                                    "fathomly_scrapes_refused_total 2\n"));
  EXPECT_EQ(ReportRequests(), static_cast<long>(3 * ReportCount())) << mock_.StatsText();
  // The metrics path's answers as promhttp counts them: the one scrape
  // answered before this one and the refusal; probes are not counted there.
  // This scrape is the one in flight.
  EXPECT_THAT(after.body, HasSubstr("\npromhttp_metric_handler_requests_total{code=\"200\"} 1\n"
                                    "promhttp_metric_handler_requests_total{code=\"500\"} 0\n"
                                    "promhttp_metric_handler_requests_total{code=\"503\"} 1\n"));
  EXPECT_THAT(after.body, HasSubstr("\npromhttp_metric_handler_requests_in_flight 1\n"));
  // Every API call of the metrics path and of the probe is counted, this
  // scrape's included.
  EXPECT_THAT(after.body,
              HasSubstr("\nfathomly_api_requests_total{code=\"200\",report=\"status\"} 3\n"));
}

TEST_F(ScrapeLimitTest, ZeroMeansNoBound) {
  ASSERT_NO_FATAL_FAILURE(StartExporter({"--web.max-requests=0"}));
  ASSERT_TRUE(mock_.Configure(kSlowFirstReport));
  std::vector<std::future<HTTPResponse>> answers;
  answers.push_back(GetLater("/metrics"));
  answers.push_back(GetLater(std::string("/probe?target=") + kOtherProfile));
  ASSERT_TRUE(WaitUntilBothProfilesAsked()) << mock_.StatsText();
  answers.push_back(GetLater(std::string("/probe?target=") + kOwnProfile));
  for (auto& answer : answers) {
    const HTTPResponse response = answer.get();
    EXPECT_EQ(response.status, 200) << response.body;
  }
  const HTTPResponse after = Get("/metrics");
  EXPECT_THAT(after.body, HasSubstr("\nfathomly_scrapes_refused_total 0\n"));
}

}  // namespace
}  // namespace fathomly::testing
