// Scrapes of the real exporter against the mock NextDNS API over HTTPS: the
// full catalogue, what failing reports cost, and overlapping scrapes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string_view>
#include <thread>

#include "support/exporter.h"
#include "support/mock_api.h"
#include "support/reports.h"

namespace fathomly::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The value of one series of a text exposition (format 0.0.4), e.g.
// SampleValue(body, "nextdns_report_up{report=\"status\"}"); nullopt when
// it is not there.
std::optional<double> SampleValue(const std::string& exposition, const std::string& series) {
  const std::string line_start = "\n" + series + " ";
  const size_t at = exposition.find(line_start);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(exposition.c_str() + at + line_start.size(), nullptr);
}

std::string ReportSeries(const char* family, const std::string& report) {
  return std::string(family) + "{report=\"" + report + "\"}";
}

size_t CountLines(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Runs promtool check metrics over the exposition; returns its output and
// whether it passed.
std::pair<bool, std::string> PromtoolCheck(const std::string& exposition) {
  TempDir dir;
  const auto input = dir.Write("metrics.txt", exposition);
  const std::string command =
      "promtool check metrics < '" + input.string() + "' 2>&1; echo \"exit=$?\"";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (pipe != nullptr) pclose(pipe);
  return {output.find("exit=0") != std::string::npos, output};
}

class ScrapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mock_.ready()) << "the mock API did not start";
    ExporterOptions options;
    options.env = mock_.ExporterEnv();
    exporter_ = std::make_unique<Exporter>(options);
    ASSERT_TRUE(exporter_->WaitUntilServing()) << exporter_->process().Stderr();
  }

  HTTPResponse Scrape() const {
    HTTPRequestOptions options;
    options.timeout = std::chrono::seconds(60);
    return HTTPGet(exporter_->URL("/metrics"), options);
  }

  // Waits until a request for the path has reached the mock.
  bool WaitUntilTheMockSaw(const std::string& path) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (mock_.StatsText().find(path) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  MockAPI mock_;
  std::unique_ptr<Exporter> exporter_;
};

TEST_F(ScrapeTest, FullScrapeHasEveryFamilyAndPassesPromtool) {
  const HTTPResponse scrape = Scrape();
  ASSERT_EQ(scrape.status, 200) << scrape.body;
  EXPECT_EQ(scrape.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const std::string& family : ReportFamilies()) {
    EXPECT_THAT(scrape.body, HasSubstr("# TYPE " + family + " gauge\n")) << family;
  }
  EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_up 1\n"));
  EXPECT_THAT(scrape.body,
              HasSubstr("promhttp_metric_handler_errors_total{cause=\"encoding\"} 0\n"));
  EXPECT_THAT(scrape.body,
              HasSubstr("promhttp_metric_handler_errors_total{cause=\"gathering\"} 0\n"));
  // A hundred rows for each list report of the mock.
  EXPECT_EQ(CountLines(scrape.body, "\nnextdns_device_queries{"), 100u);
  EXPECT_EQ(CountLines(scrape.body, "\nnextdns_blocked_queries{"), 100u);
  EXPECT_THAT(scrape.body, HasSubstr("nextdns_queries_total{profile=\"abc123\"} "));

  // The exporter's own families: which build runs, how each report's call
  // went, and how the process fares.
  EXPECT_TRUE(std::regex_search(
      scrape.body, std::regex("\n# TYPE fathomly_build_info gauge\nfathomly_build_info\\{"
                              "compiler=\"[^\"]+\",revision=\"[^\"]+\",version=\"[^\"]+\"\\} 1\n")))
      << "fathomly_build_info with three non-empty labels";
  double report_seconds = 0;
  for (const std::string& report : ReportPaths()) {
    SCOPED_TRACE(report);
    EXPECT_EQ(SampleValue(scrape.body, ReportSeries("nextdns_report_up", report)), 1);
    const auto seconds =
        SampleValue(scrape.body, ReportSeries("nextdns_report_duration_seconds", report));
    ASSERT_TRUE(seconds.has_value());
    EXPECT_GE(*seconds, 0);
    report_seconds = std::max(report_seconds, *seconds);
  }
  const auto scrape_seconds = SampleValue(scrape.body, "nextdns_scrape_duration_seconds");
  ASSERT_TRUE(scrape_seconds.has_value());
  // The calls run at once: the scrape holds the longest of them.
  EXPECT_GE(*scrape_seconds + 1e-9, report_seconds) << "the scrape holds all its calls";
  EXPECT_THAT(scrape.body, HasSubstr("# TYPE process_cpu_seconds_total counter\n"));
  // CPU time counts in clock ticks and may still be 0 so early; the others
  // are positive in any running process (the memory where /proc gives it).
  EXPECT_GE(SampleValue(scrape.body, "process_cpu_seconds_total").value_or(-1), 0);
  const bool memory_reported = ProcStatReportsMemory();
  for (const char* gauge : {"process_resident_memory_bytes", "process_virtual_memory_bytes",
                            "process_open_fds", "process_max_fds", "process_start_time_seconds"}) {
    EXPECT_THAT(scrape.body, HasSubstr(std::string("# TYPE ") + gauge + " gauge\n")) << gauge;
    const bool is_memory = std::string_view(gauge).find("memory") != std::string_view::npos;
    if (is_memory && !memory_reported) {
      EXPECT_GE(SampleValue(scrape.body, gauge).value_or(-1), 0) << gauge;
    } else {
      EXPECT_GT(SampleValue(scrape.body, gauge).value_or(0), 0) << gauge;
    }
  }

  // promtool parses the exposition; its only findings are the lint notes on
  // the three totals, which are gauges (figures over the reports' window
  // that can go down) whose names are fixed by the metric catalogue. The
  // exporter's own families add none.
  const auto [passed, output] = PromtoolCheck(scrape.body);
  const std::string expected_lint =
      "nextdns_allowed_queries_total non-counter metrics should not have \"_total\" suffix\n"
      "nextdns_blocked_queries_total non-counter metrics should not have \"_total\" suffix\n"
      "nextdns_queries_total non-counter metrics should not have \"_total\" suffix\n"
      "exit=3\n";
  EXPECT_EQ(output, expected_lint);
  EXPECT_EQ(CountLines(exporter_->process().Stderr(), "level=error"), 0u);
}

TEST_F(ScrapeTest, AFailingReportCostsOnlyItsSamplesAndSetsUpToZero) {
  struct Fault {
    const char* name;
    const char* behaviour;
  };
  const Fault faults[] = {
      {"unauthorized", R"("status":401,"body":"{\"errors\":[{\"code\":\"forbidden\"}]}")"},
      {"server error", R"("status":500)"},
      {"not json", R"("body":"<html>oops</html>")"},
      {"wrong shape", R"("body":"{\"data\":{\"id\":1}}")"},
      {"cut short", R"("cut_short":true)"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    ASSERT_TRUE(mock_.Reset());
    ASSERT_TRUE(mock_.Configure(std::string(R"({"report":"devices",)") + fault.behaviour + "}"));
    const size_t errors_before = CountLines(exporter_->process().Stderr(), "level=error");

    const HTTPResponse scrape = Scrape();
    ASSERT_EQ(scrape.status, 200) << scrape.body;
    EXPECT_THAT(scrape.body, Not(HasSubstr("nextdns_device_queries")));
    EXPECT_THAT(scrape.body, HasSubstr("nextdns_protocol_queries{"));
    EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_up 0\n"));
    EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_report_up{report=\"devices\"} 0\n"));
    EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_report_up{report=\"protocols\"} 1\n"));
    EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_report_duration_seconds{report=\"devices\"} "));

    const std::string log = exporter_->process().Stderr();
    EXPECT_EQ(CountLines(log, "level=error") - errors_before, 2u) << log;
    EXPECT_THAT(log, HasSubstr("msg=\"error collecting devices data\" error="));
  }
}

// Each failed report logs two lines: the request's error and the report's.
TEST_F(ScrapeTest, EveryReportFailingLeavesUpAtZeroAndTwoErrorLinesEach) {
  ASSERT_TRUE(mock_.Configure(R"({"report":"*","status":500})"));
  const HTTPResponse scrape = Scrape();
  ASSERT_EQ(scrape.status, 200);
  for (const std::string& family : ReportFamilies()) {
    EXPECT_THAT(scrape.body, Not(HasSubstr(family)));
  }
  EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_up 0\n"));
  for (const std::string& report : ReportPaths()) {
    EXPECT_EQ(SampleValue(scrape.body, ReportSeries("nextdns_report_up", report)), 0) << report;
  }
  EXPECT_EQ(CountLines(exporter_->process().Stderr(), "level=error"), 2 * ReportCount());
}

// An answer no real API gives fails its own report only: the scrape is
// answered 200 with every other report's series, nextdns_up 0, and one short
// error line that says why.
TEST_F(ScrapeTest, AHostileAnswerCostsOnlyItsOwnReport) {
  const std::string row =
      R"({\"id\":\"D1\",\"name\":\"tv\",\"model\":\"x\",\"localIp\":\"10.0.0.2\",\"queries\":3})";
  struct Fault {
    const char* name;
    std::string behaviour;  // for the devices report
    std::string logged;     // in the report's error line
  };
  const Fault faults[] = {
      {"two identical rows", R"("body":"{\"data\":[)" + row + "," + row + R"(]}")",
       "rows 1 and 2 have the same labels: id=\\\"D1\\\" name=\\\"tv\\\""},
      {"many repeated rows", R"("rows":"repeated","row_count":500)",
       "rows 1 and 2 have the same labels: id="},
      // Texts ending in different bytes that are not UTF-8, alike once
      // the bytes are replaced.
      {"rows alike after repair", R"("rows":"alike_after_repair","row_count":2)",
       "rows 1 and 2 have the same labels: id=\\\"9LN20-\uFFFD\\\""},
      // 1.4 million rows "{}" in an answer under the size limit.
      {"empty rows up to the size limit", R"("rows":"empty","body_bytes":4194303)",
       "the devices answer holds more than 1000 rows"},
      {"distinct rows up to the size limit", R"("body_bytes":4194303)",
       "the devices answer holds more than 1000 rows"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    ASSERT_TRUE(mock_.Reset());
    ASSERT_TRUE(mock_.Configure(R"({"report":"devices",)" + fault.behaviour + "}"));
    const std::size_t log_before = exporter_->process().Stderr().size();

    const HTTPResponse scrape = Scrape();
    ASSERT_EQ(scrape.status, 200) << scrape.body.substr(0, 1000);
    EXPECT_THAT(scrape.body, Not(HasSubstr("nextdns_device_queries{")));
    EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_up 0\n"));
    for (const std::string& report : ReportPaths()) {
      EXPECT_EQ(SampleValue(scrape.body, ReportSeries("nextdns_report_up", report)),
                report == "devices" ? 0 : 1)
          << report;
    }
    for (const std::string& family : ReportFamilies()) {
      if (family == "nextdns_device_queries") continue;
      EXPECT_THAT(scrape.body, HasSubstr("\n" + family + "{")) << family;
    }
    EXPECT_LT(scrape.body.size(), 200000u);

    const std::string log = exporter_->process().Stderr().substr(log_before);
    EXPECT_THAT(log, HasSubstr("msg=\"error collecting devices data\" error="));
    EXPECT_THAT(log, HasSubstr(fault.logged)) << log;
    EXPECT_LT(log.size(), 4000u) << log;
  }
}

TEST_F(ScrapeTest, OverlappingScrapesEachGetACompleteAnswer) {
  // Each call of a scrape waits 400 ms at the mock: a scrape is in flight
  // for at least 400 ms times the number of reports.
  ASSERT_TRUE(mock_.Configure(R"({"report":"*","delay_ms":400})"));
  std::vector<std::future<HTTPResponse>> scrapes;
  for (int i = 0; i < 6; ++i) {
    scrapes.push_back(std::async(std::launch::async, [this] { return Scrape(); }));
  }
  ASSERT_TRUE(WaitUntilTheMockSaw("/analytics/status"));

  // The health check is not held up by scrapes in flight: it answers long
  // before a scrape could end (a generous bound for a loaded machine), while
  // every scrape is still running.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(HTTPGet(exporter_->URL("/healthz")).status, 200);
  const auto answer_time = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(answer_time, std::chrono::milliseconds(1500));
  for (auto& scrape : scrapes) {
    EXPECT_EQ(scrape.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "a scrape ended before /healthz answered";
  }

  for (auto& scrape : scrapes) {
    const HTTPResponse answer = scrape.get();
    ASSERT_EQ(answer.status, 200);
    EXPECT_THAT(answer.body, HasSubstr("\nnextdns_up 1\n"));
    EXPECT_EQ(CountLines(answer.body, "\nnextdns_destination_queries{"), 100u);
    // Each scrape measured its own calls, every one held 400 ms at the mock.
    for (const std::string& report : ReportPaths()) {
      EXPECT_GE(SampleValue(answer.body, ReportSeries("nextdns_report_duration_seconds", report))
                    .value_or(0),
                0.4)
          << report;
    }
    EXPECT_GE(SampleValue(answer.body, "nextdns_scrape_duration_seconds").value_or(0), 0.4);
  }
}

// Prometheus says how long it waits; a scrape answers within that, less the
// offset, with every report that answered in time.
HTTPResponse ScrapeWithTimeout(const Exporter& exporter, const std::string& path,
                               const std::string& seconds) {
  HTTPRequestOptions options;
  options.timeout = std::chrono::seconds(60);
  options.headers = {"X-Prometheus-Scrape-Timeout-Seconds: " + seconds};
  return HTTPGet(exporter.URL(path), options);
}

TEST_F(ScrapeTest, AStalledReportRunsOutOfTimeAndTheOthersAreServedBeforeTheScraperGivesUp) {
  ASSERT_TRUE(mock_.Configure(R"({"report":"devices","delay_ms":30000})"));
  ASSERT_TRUE(mock_.Configure(R"({"report":"dnssec","stall_ms":30000})"));
  for (const std::string path : {"/metrics", "/probe?target=abc123"}) {
    SCOPED_TRACE(path);
    const std::size_t log_before = exporter_->process().Stderr().size();
    const auto asked = std::chrono::steady_clock::now();
    const HTTPResponse scrape = ScrapeWithTimeout(*exporter_, path, "2");
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_EQ(scrape.status, 200) << scrape.body.substr(0, 1000);
    // 2 s less the default offset of 0.5 s; the upper bound is generous for
    // a loaded machine, and far below the calls' own 10 s limit.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_up 0\n"));
    for (const std::string& report : ReportPaths()) {
      const bool stalled = report == "devices" || report == "dnssec";
      EXPECT_EQ(SampleValue(scrape.body, ReportSeries("nextdns_report_up", report)),
                stalled ? 0 : 1)
          << report;
    }
    EXPECT_THAT(scrape.body, Not(HasSubstr("nextdns_device_queries{")));
    EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_destination_queries{"));
    const std::string log = exporter_->process().Stderr().substr(log_before);
    EXPECT_THAT(log, HasSubstr("msg=\"error collecting devices data\" error=\"ran out of time"));
    EXPECT_THAT(log, HasSubstr("msg=\"error collecting DNSSEC data\" error=\"ran out of time"));
    EXPECT_EQ(CountLines(log, "level=error"), 2u) << log;
  }
}

TEST_F(ScrapeTest, ASlowReportWithoutTheHeaderIsWaitedFor) {
  ASSERT_TRUE(mock_.Configure(R"({"report":"protocols","delay_ms":1500})"));
  ASSERT_TRUE(mock_.Configure(R"({"report":"*","delay_ms":400})"));
  const auto asked = std::chrono::steady_clock::now();
  const HTTPResponse scrape = Scrape();
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_EQ(scrape.status, 200);
  EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_up 1\n"));
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  // All at once: the slow report's time, not the sum of all of them (4.7 s
  // one after another; the margin holds for the handshakes of a first
  // scrape under an emulator).
  EXPECT_LT(SampleValue(scrape.body, "nextdns_scrape_duration_seconds").value_or(99),
            1.5 + 8 * 0.4);
}

TEST_F(ScrapeTest, StopDuringALongScrapeTimesOutAfterOneSecondAndStillEndsWithZero) {
  ASSERT_TRUE(mock_.Configure(R"({"report":"status","delay_ms":4000})"));
  auto scrape = std::async(std::launch::async, [this] { return Scrape(); });
  ASSERT_TRUE(WaitUntilTheMockSaw("/analytics/status"));  // the scrape is in flight
  exporter_->process().Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  exporter_->process().Signal(SIGINT);  // a second signal changes nothing

  EXPECT_EQ(exporter_->process().Wait(std::chrono::seconds(10)), 0);
  const std::string log = exporter_->process().Stderr();
  EXPECT_THAT(log, HasSubstr("level=warning msg=\"Server shutdown timed out\""));
  EXPECT_THAT(log, Not(HasSubstr("Server gracefully stopped")));
  scrape.wait();
}

TEST_F(ScrapeTest, APIKeyNeverShowsInLogsOrAnswers) {
  ASSERT_TRUE(mock_.Configure(R"({"report":"status","status":401})"));
  const std::string key = "test-key";
  EXPECT_THAT(Scrape().body, Not(HasSubstr(key)));
  EXPECT_THAT(HTTPGet(exporter_->URL("/")).body, Not(HasSubstr(key)));
  EXPECT_THAT(HTTPGet(exporter_->URL("/nope")).body, Not(HasSubstr(key)));
  EXPECT_THAT(exporter_->process().Stderr(), Not(HasSubstr(key)));
  EXPECT_THAT(exporter_->process().Stdout(), Not(HasSubstr(key)));
}

// An error page that echoes the request shows the key to whoever reads the
// log, unless the exporter takes it out first.
TEST_F(ScrapeTest, EchoedAPIKeyNeverReachesTheLog) {
  ASSERT_TRUE(mock_.Configure(R"({"report":"*","status":500,"echo_request":true})"));
  const HTTPResponse scrape = Scrape();
  ASSERT_EQ(scrape.status, 200);
  EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_up 0\n"));
  const std::string log = exporter_->process().Stderr();
  // The mock speaks HTTP/2, whose header names are in lower case.
  EXPECT_THAT(log, HasSubstr("x-api-key: [REDACTED]"));
  EXPECT_THAT(log, Not(HasSubstr("test-key")));
}

// A password in the API's base URL or in the proxy's URL shows as "xxxxx" in
// every line that names the URL.
TEST(URLPasswords, NeverReachTheLog) {
  MockAPI mock;
  ASSERT_TRUE(mock.ready());
  const std::string api_authority = mock.HTTPSURL().substr(std::string("https://").size());
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string shown;  // in the log
  };
  const std::string unused_port = std::to_string(FreePort());
  const Case cases[] = {
      {"base URL",
       {{"NEXTDNS_API_BASE_URL", "https://user:base-s3cr3t@" + api_authority}},
       "https://user:xxxxx@" + api_authority},
      {"proxy URL with a bad port",
       {{"https_proxy", "http://user:proxy-s3cr3t@127.0.0.1:99999"}},
       "http://user:xxxxx@127.0.0.1:99999"},
      {"unreachable proxy",
       {{"https_proxy", "http://user:proxy-s3cr3t@127.0.0.1:" + unused_port}},
       "proxyconnect tcp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExporterOptions options;
    options.env = mock.ExporterEnv();
    for (const auto& [name, value] : c.env) options.env[name] = value;
    Exporter exporter(options);
    ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();
    HTTPRequestOptions request;
    request.timeout = std::chrono::seconds(60);
    const HTTPResponse scrape = HTTPGet(exporter.URL("/metrics"), request);
    ASSERT_EQ(scrape.status, 200);
    EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_up 0\n"));
    const std::string log = exporter.process().Stderr();
    EXPECT_EQ(CountLines(log, "level=error"), 2 * ReportCount()) << log;
    EXPECT_THAT(log, HasSubstr(c.shown)) << log;
    EXPECT_THAT(log, Not(HasSubstr("s3cr3t"))) << log;
    EXPECT_THAT(scrape.body, Not(HasSubstr("s3cr3t")));
  }
}

}  // namespace
}  // namespace fathomly::testing
