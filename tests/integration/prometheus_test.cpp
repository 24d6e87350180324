// A real Prometheus server scrapes the exporter (which reads the mock API)
// and stores its series: once with Prometheus's default negotiation
// (OpenMetrics text) and once with protocol buffers switched on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "exporter_fixture.h"
#include "mock_api_fixture.h"

namespace fathomly::testing {
namespace {

using ::testing::HasSubstr;

class PrometheusServer {
 public:
  PrometheusServer(int target_port, const std::vector<std::string>& extra_args)
      : port_(FreePort()) {
    const auto config = dir_.Write("prometheus.yml",
                                   "global:\n"
                                   "  scrape_interval: 1s\n"
                                   "  scrape_timeout: 1s\n"
                                   "scrape_configs:\n"
                                   "  - job_name: fathomly\n"
                                   "    static_configs:\n"
                                   "      - targets: ['127.0.0.1:" +
                                       std::to_string(target_port) + "']\n");
    ProcessOptions options;
    options.args = {"--config.file=" + config.string(),
                    "--storage.tsdb.path=" + (dir_.path() / "data").string(),
                    "--web.listen-address=127.0.0.1:" + std::to_string(port_)};
    options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
    process_ = std::make_unique<Process>("/usr/bin/prometheus", options);
  }

  // Polls an instant query until its answer contains the text.
  bool WaitForQuery(const std::string& query, const std::string& text, std::string* last) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      *last = HttpGet(Url("/api/v1/query?query=" + query)).body;
      if (last->find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  Process& process() { return *process_; }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<Process> process_;
};

class PrometheusScrapeTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(PrometheusScrapeTest, StoresTheExportersSeries) {
  if (!std::filesystem::exists("/usr/bin/prometheus")) GTEST_SKIP() << "prometheus not installed";
  MockApi mock;
  ASSERT_TRUE(mock.ready());
  ExporterOptions options;
  options.env = mock.ExporterEnv();
  Exporter exporter(options);
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();

  PrometheusServer prometheus(exporter.port(), GetParam());
  std::string answer;
  EXPECT_TRUE(prometheus.WaitForQuery("up", "\"1\"]", &answer))
      << answer << prometheus.process().Stderr();
  EXPECT_TRUE(prometheus.WaitForQuery("nextdns_up", "\"1\"]", &answer)) << answer;
  EXPECT_TRUE(prometheus.WaitForQuery("nextdns_queries_total", "\"profile\":\"abc123\"", &answer))
      << answer;
  EXPECT_TRUE(prometheus.WaitForQuery("count(nextdns_device_queries)", "\"100\"]", &answer))
      << answer;
  EXPECT_TRUE(prometheus.WaitForQuery("promhttp_metric_handler_errors_total",
                                      "\"cause\":\"gathering\"", &answer))
      << answer;

  const std::string targets = HttpGet(prometheus.Url("/api/v1/targets")).body;
  EXPECT_THAT(targets, HasSubstr("\"health\":\"up\""));
  EXPECT_THAT(targets, HasSubstr("\"lastError\":\"\""));
}

INSTANTIATE_TEST_SUITE_P(
    Negotiation, PrometheusScrapeTest,
    ::testing::Values(std::vector<std::string>{},
                      // Native histograms make Prometheus ask for protocol buffers first.
                      std::vector<std::string>{"--enable-feature=native-histograms"}),
    [](const auto& info) { return info.param.empty() ? "OpenMetrics" : "Protobuf"; });

}  // namespace
}  // namespace fathomly::testing
