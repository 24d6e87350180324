// The real exporter against a failing NextDNS API, a stop in the middle of a
// scrape and a log file that cannot be written. Each fault gives its
// documented answer, no request waits past its deadline, and the exporter
// still stops with status 0 afterwards. In the AddressSanitizer build a leak
// found at exit turns that status into 1, so these runs also prove that the
// failure paths free what they take.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "support/exporter.h"
#include "support/mock_api.h"
#include "support/reports.h"

namespace fathomly::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kExitTimeout = std::chrono::seconds(10);

size_t CountLines(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Where the exporter's API client is sent.
enum class Route {
  kMock,             // the mock over HTTPS, with its CA trusted
  kNobodyListening,  // a loopback port that refuses connections
  kUntrustedCA,      // the mock over HTTPS, trusting only the public CAs
};

// Which reports a fault fails.
enum class Failing { kOneReport, kEveryReport };

struct APIFault {
  const char* name;
  Route route;
  const char* behaviour;  // for the mock's /_mock/config; empty: normal answers
  Failing failing;
  std::chrono::seconds scrape_deadline;  // the scrape must be answered by then
  // How each failing call is counted in fathomly_api_requests_total; the
  // failing report is the behaviour's, or every report.
  const char* code;
};

// One report past the 10-second limit only: each stalled report costs the
// whole limit, and the scrape calls the reports one after another.
const APIFault kAPIFaults[] = {
    {"api_down", Route::kNobodyListening, "", Failing::kEveryReport, std::chrono::seconds(10),
     "connect"},
    {"slow_past_limit", Route::kMock, R"({"report":"status","stall_ms":15000})",
     Failing::kOneReport, std::chrono::seconds(14), "timeout"},
    {"slow_answer_past_limit", Route::kMock, R"({"report":"dnssec","delay_ms":15000})",
     Failing::kOneReport, std::chrono::seconds(14), "timeout"},
    {"server_errors", Route::kMock, R"({"report":"*","status":503})", Failing::kEveryReport,
     std::chrono::seconds(10), "503"},
    {"rate_limited", Route::kMock, R"({"report":"domains","status":429})", Failing::kOneReport,
     std::chrono::seconds(10), "429"},
    {"body_cut_short", Route::kMock, R"({"report":"devices","cut_short":true})",
     Failing::kOneReport, std::chrono::seconds(10), "connect"},
    {"untrusted_certificate", Route::kUntrustedCA, "", Failing::kEveryReport,
     std::chrono::seconds(10), "tls"},
    // Answers that never end or never stop growing: cut off by the size
    // limit at once, or by the time limit when they come too slowly for it.
    {"endless_body", Route::kMock, R"({"report":"devices","endless_body":true})",
     Failing::kOneReport, std::chrono::seconds(10), "size"},
    {"fifty_megabyte_body", Route::kMock, R"({"report":"devices","body_bytes":52428800})",
     Failing::kOneReport, std::chrono::seconds(10), "size"},
    {"endless_trickle", Route::kMock, R"({"report":"status","endless_body":true,"trickle_ms":1})",
     Failing::kOneReport, std::chrono::seconds(14), "timeout"},
};

// The report a one-report fault fails: the "report" of its behaviour.
std::string FailingReport(const APIFault& fault) {
  const std::string behaviour = fault.behaviour;
  const std::size_t start = behaviour.find("\"report\":\"") + 10;
  return behaviour.substr(start, behaviour.find('"', start) - start);
}

std::string APIRequestsSample(const std::string& report, const std::string& code) {
  return "\nfathomly_api_requests_total{code=\"" + code + "\",report=\"" + report + "\"} 1\n";
}

// One mock for all cases: it is reset before each.
class APIFaultTest : public ::testing::TestWithParam<APIFault> {
 protected:
  static void SetUpTestSuite() { mock_ = std::make_unique<MockAPI>(); }
  static void TearDownTestSuite() { mock_.reset(); }

  static std::map<std::string, std::string> EnvFor(Route route) {
    switch (route) {
      case Route::kMock:
        return mock_->ExporterEnv();
      case Route::kNobodyListening:
        return {{"NEXTDNS_API_BASE_URL", "https://127.0.0.1:" + std::to_string(FreePort())},
                {"CURL_CA_BUNDLE", mock_->CAFile()}};
      case Route::kUntrustedCA:
        return {{"NEXTDNS_API_BASE_URL", mock_->HTTPSURL()},
                {"CURL_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt"}};
    }
    return {};
  }

  static std::unique_ptr<MockAPI> mock_;
};

std::unique_ptr<MockAPI> APIFaultTest::mock_;

TEST_P(APIFaultTest, ScrapeAnswersWithUpZeroAndTwoErrorLinesPerFailedReport) {
  const APIFault& fault = GetParam();
  ASSERT_TRUE(mock_->ready()) << "the mock API did not start";
  ASSERT_TRUE(mock_->Reset());
  if (*fault.behaviour != '\0') {
    ASSERT_TRUE(mock_->Configure(fault.behaviour));
  }
  if (fault.route == Route::kUntrustedCA) {
    ASSERT_TRUE(std::filesystem::exists("/etc/ssl/certs/ca-certificates.crt"));
  }

  ExporterOptions options;
  options.env = EnvFor(fault.route);
  Exporter exporter(options);
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();

  HTTPRequestOptions request;
  request.timeout = fault.scrape_deadline;
  const HTTPResponse scrape = HTTPGet(exporter.URL("/metrics"), request);
  ASSERT_EQ(scrape.status, 200) << scrape.error << "\n" << exporter.process().Stderr();
  EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_up 0\n"));
  const bool every_report = fault.failing == Failing::kEveryReport;
  if (every_report) {
    EXPECT_THAT(scrape.body, Not(HasSubstr("nextdns_queries_total")));
    EXPECT_THAT(scrape.body, Not(HasSubstr("nextdns_destination_queries")));
  } else {
    // The reports that did answer still give their samples.
    EXPECT_THAT(scrape.body, HasSubstr("nextdns_destination_queries{"));
  }
  const std::string log = exporter.process().Stderr();
  // Two error lines for each failed report: the request's and the report's.
  EXPECT_EQ(CountLines(log, "level=error"), 2 * (every_report ? ReportCount() : 1)) << log;

  // Each call is counted once, a failed one by its status or kind of failure.
  for (const std::string& report : ReportPaths()) {
    const bool failing = every_report || report == FailingReport(fault);
    EXPECT_THAT(scrape.body, HasSubstr(APIRequestsSample(report, failing ? fault.code : "200")))
        << report;
  }
  EXPECT_EQ(CountLines(scrape.body, "\nfathomly_api_requests_total{"), ReportCount());

  // The server is still whole: the health check answers and a signal stops it.
  EXPECT_EQ(HTTPGet(exporter.URL("/healthz")).status, 200);
  exporter.process().Signal(SIGTERM);
  EXPECT_EQ(exporter.process().Wait(kExitTimeout), 0) << exporter.process().Stderr();
}

INSTANTIATE_TEST_SUITE_P(Faults, APIFaultTest, ::testing::ValuesIn(kAPIFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A profile ID written with URL syntax in it asks the API for that profile's
// reports and no other resource (the mock serves any profile), and its
// samples keep the ID as configured.
TEST(ProfileIDWithURLSyntax, AsksForThatProfilesReportsOnly) {
  MockAPI mock;
  ASSERT_TRUE(mock.ready()) << "the mock API did not start";
  TempDir scratch;
  const int port = FreePort();
  const auto config = scratch.Write(
      "fathomly.yaml", "address: 127.0.0.1\nport: " + std::to_string(port) +
                           "\nnextdns:\n  api_key: test-key\n  profile_id: \"abc?x=1\"\n");
  ExporterOptions options;
  options.port = port;
  options.write_address_and_port = false;
  options.env = mock.ExporterEnv();
  options.env["NEXTDNS_CONFIG_PATH"] = config.string();
  Exporter exporter(options);
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();

  const HTTPResponse scrape = HTTPGet(exporter.URL("/metrics"));
  ASSERT_EQ(scrape.status, 200) << scrape.error;
  const std::string stats = mock.StatsText();
  EXPECT_EQ(CountLines(stats, "\"path\":\"/profiles/abc%3Fx%3D1/analytics/"), ReportCount())
      << stats;
  EXPECT_THAT(stats, HasSubstr("\"requests\":" + std::to_string(ReportCount())))
      << "nothing but the reports was asked";
  EXPECT_THAT(scrape.body, HasSubstr("nextdns_queries_total{profile=\"abc?x=1\"} "));
}

// SIGTERM while a scrape waits on a report that stalls mid-body: the stop
// gives up on it after its 1-second deadline and the process ends with 0.
TEST(StopDuringScrape, SigtermWhileTheAPIStallsEndsWithStatusZero) {
  MockAPI mock;
  ASSERT_TRUE(mock.ready()) << "the mock API did not start";
  ASSERT_TRUE(mock.Configure(R"({"report":"status","stall_ms":15000})"));
  ExporterOptions options;
  options.env = mock.ExporterEnv();
  Exporter exporter(options);
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();

  auto scrape = std::async(std::launch::async, [&exporter] {
    HTTPRequestOptions request;
    request.timeout = std::chrono::seconds(20);
    return HTTPGet(exporter.URL("/metrics"), request);
  });
  const auto in_flight_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mock.StatsText().find("/analytics/status") == std::string::npos &&
         std::chrono::steady_clock::now() < in_flight_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  exporter.process().Signal(SIGTERM);

  EXPECT_EQ(exporter.process().Wait(kExitTimeout), 0) << exporter.process().Stderr();
  EXPECT_THAT(exporter.process().Stderr(),
              HasSubstr("level=warning msg=\"Server shutdown timed out\""));
  // The client sees its connection end rather than wait for the stall.
  EXPECT_NE(scrape.wait_for(std::chrono::seconds(5)), std::future_status::timeout);
}

// A log file that cannot be used costs the file and nothing else: a warning,
// logging goes on (on standard error), and the stop still ends with 0.
struct LogFault {
  const char* name;
  // The log path, given the test's scratch directory.
  std::string (*log_path)(const std::filesystem::path& scratch);
  std::vector<std::string> expected_on_stderr;
};

const LogFault kLogFaults[] = {
    // A regular file where the directory should be: even root cannot make
    // the directory or open the file. The failed status query is not a
    // missing directory, so only the open is reported.
    {"directory_is_a_file",
     [](const std::filesystem::path& scratch) {
       return (scratch / "not-a-directory" / "log" / "fathomly.log").string();
     },
     {"level=warning msg=\"Failed to open log file: ", "not a directory, using stderr\"",
      "msg=\"Shutting down server...\""}},
    // Opens, but every write fails as on a full disk.
    {"disk_full",
     [](const std::filesystem::path&) { return std::string("/dev/full"); },
     {"Failed to write to log, "}},
};

class LogFileFaultTest : public ::testing::TestWithParam<LogFault> {};

TEST_P(LogFileFaultTest, WarnsKeepsServingAndStopsWithStatusZero) {
  const LogFault& fault = GetParam();
  TempDir scratch;
  scratch.Write("not-a-directory", "a file\n");
  const int port = FreePort();
  // A configuration of this test's own, named by the variable that the
  // fixture would otherwise point at its generated file.
  const auto config = scratch.Write(
      "fathomly.yaml", "address: 127.0.0.1\nport: " + std::to_string(port) +
                           "\nlog:\n  level: info\n  logpath: " + fault.log_path(scratch.path()) +
                           "\nnextdns:\n  api_key: test-key\n  profile_id: abc123\n");
  ExporterOptions options;
  options.port = port;
  options.write_address_and_port = false;
  options.env = {{"NEXTDNS_CONFIG_PATH", config.string()}};
  Exporter exporter(options);
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();
  EXPECT_EQ(HTTPGet(exporter.URL("/healthz")).status, 200);

  exporter.process().Signal(SIGTERM);
  EXPECT_EQ(exporter.process().Wait(kExitTimeout), 0) << exporter.process().Stderr();
  const std::string log = exporter.process().Stderr();
  for (const std::string& expected : fault.expected_on_stderr) {
    EXPECT_THAT(log, HasSubstr(expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, LogFileFaultTest, ::testing::ValuesIn(kLogFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fathomly::testing
