// The real exporter's /probe route against the mock NextDNS API over HTTPS:
// several profiles from one exporter, the targets it refuses before any API
// call, the metrics path beside it, and the window the reports are asked for.

#include <gmock/gmock.h>
#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/reports.h"
#include "prom/metrics.pb.h"
#include "support/exporter.h"
#include "support/mock_api.h"
#include "support/reports.h"

namespace fathomly::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

// The profiles the mock's key can see; the exporter is configured with the
// first as its own profile.
constexpr char kOwnProfile[] = "abc123";
constexpr char kOtherProfile[] = "xyz789";
constexpr char kUnlistedProfile[] = "def456";

// The samples of a text exposition whose name starts with "nextdns_", as
// written: the series (name and labels) and the value.
std::map<std::string, double> NextDNSSamples(const std::string& exposition) {
  std::map<std::string, double> samples;
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("nextdns_")) continue;
    const std::size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return samples;
}

// The "data" rows of one report of a profile, straight from the mock.
json MockRows(const MockAPI& mock, const std::string& profile, const std::string& report) {
  HTTPRequestOptions options;
  options.headers = {"X-Api-Key: test-key"};
  const HTTPResponse answer =
      HTTPGet(mock.HTTPURL() + "/profiles/" + profile + "/analytics/" + report, options);
  EXPECT_EQ(answer.status, 200) << profile << " " << report << ": " << answer.body;
  return json::parse(answer.body, nullptr, false).value("data", json::array());
}

// The formats a scraper may ask for, as its Accept header names them.
constexpr std::pair<const char*, const char*> kFormats[] = {
    {"text 0.0.4", "text/plain; version=0.0.4"},
    {"OpenMetrics", "application/openmetrics-text; version=1.0.0"},
    {"protocol buffers",
     "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
     "encoding=delimited"},
};

// What the exporter's own families start with; a probe serves none of them.
constexpr const char* kOwnPrefixes[] = {"fathomly_", "process_", "promhttp_", "go_"};

// The names of the families of an uncompressed answer in any served format.
// OpenMetrics names a counter without its "_total"; so do the sets here, for
// every format, so that the three can be compared.
std::set<std::string> FamilyNames(const HTTPResponse& answer) {
  std::set<std::string> names;
  const auto add = [&names](std::string name) {
    if (name.ends_with("_total") && !name.starts_with("nextdns_")) name.resize(name.size() - 6);
    names.insert(std::move(name));
  };
  if (answer.Header("content-type").starts_with("application/vnd.google.protobuf")) {
    google::protobuf::io::CodedInputStream input(
        reinterpret_cast<const std::uint8_t*>(answer.body.data()),
        static_cast<int>(answer.body.size()));
    std::uint32_t size = 0;
    while (input.ReadVarint32(&size)) {
      const auto limit = input.PushLimit(static_cast<int>(size));
      io::prometheus::client::MetricFamily family;
      EXPECT_TRUE(family.ParseFromCodedStream(&input));
      input.PopLimit(limit);
      add(family.name());
    }
    return names;
  }
  std::istringstream lines(answer.body);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("# TYPE ")) continue;
    add(line.substr(7, line.find(' ', 7) - 7));
  }
  return names;
}

// The report requests the mock has seen, oldest first.
json MockRequests(const MockAPI& mock) { return mock.Stats().value("recent", json::array()); }

class ProbeTest : public ::testing::Test {
 protected:
  // The mock knows three profiles; the exporter may probe two of them, or
  // any with allow_any.
  void StartExporter(const std::string& nextdns_settings) {
    ASSERT_TRUE(mock_.ready()) << "the mock API did not start";
    ExporterOptions options;
    options.env = mock_.ExporterEnv();
    // The generated configuration ends inside its "nextdns" section.
    options.extra_yaml = nextdns_settings;
    exporter_ = std::make_unique<Exporter>(options);
    ASSERT_TRUE(exporter_->WaitUntilServing()) << exporter_->process().Stderr();
  }

  HTTPResponse Get(const std::string& path, HTTPRequestOptions options = {}) const {
    options.timeout = std::chrono::seconds(60);
    return HTTPGet(exporter_->URL(path), options);
  }

  MockAPI mock_{
      "test-key",
      {"--profiles", std::string(kOwnProfile) + "," + kOtherProfile + "," + kUnlistedProfile}};
  std::unique_ptr<Exporter> exporter_;
};

constexpr char kTwoProfiles[] = "  profiles: [abc123, xyz789]\n";

TEST_F(ProbeTest, TwoProfilesProbedAtOnceEachGetTheirOwnRows) {
  ASSERT_NO_FATAL_FAILURE(StartExporter(kTwoProfiles));
  // Every call waits 150 ms at the mock, so the two probes' calls overlap
  // in time.
  ASSERT_TRUE(mock_.Configure(R"({"report":"*","delay_ms":150})"));
  auto own = std::async(std::launch::async,
                        [this] { return Get(std::string("/probe?target=") + kOwnProfile); });
  auto other = std::async(std::launch::async,
                          [this] { return Get(std::string("/probe?target=") + kOtherProfile); });
  const HTTPResponse answers[] = {own.get(), other.get()};
  ASSERT_TRUE(mock_.Configure(R"({"report":"*"})"));

  // Each probe asked for every report of its own profile once. (A probe
  // sends all its calls at once, so the order in which the two probes'
  // calls reach the mock says nothing about whether the probes overlapped.)
  std::map<char, std::size_t> calls;
  for (const json& request : MockRequests(mock_)) {
    const std::string path = request.value("path", "");
    ++calls[path.find(kOwnProfile) != std::string::npos ? 'a' : 'x'];
  }
  const std::size_t reports = ReportCount();
  EXPECT_EQ(calls['a'], reports);
  EXPECT_EQ(calls['x'], reports);

  const std::string profiles[] = {kOwnProfile, kOtherProfile};
  std::map<std::string, double> totals;
  for (int i = 0; i < 2; ++i) {
    const std::string& profile = profiles[i];
    SCOPED_TRACE(profile);
    const HTTPResponse& answer = answers[i];
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_THAT(answer.body, HasSubstr("\nnextdns_up 1\n"));
    const std::map<std::string, double> samples = NextDNSSamples(answer.body);

    // Every report sample carries the target, and only the target.
    std::size_t report_samples = 0;
    for (const auto& [series, value] : samples) {
      if (series.find("profile=") == std::string::npos) continue;
      ++report_samples;
      EXPECT_THAT(series, HasSubstr("profile=\"" + profile + "\"")) << series;
    }
    EXPECT_GT(report_samples, 300u);

    // The figures are that profile's rows at the mock.
    double total = 0;
    for (const json& row : MockRows(mock_, profile, "status"))
      total += row.at("queries").get<double>();
    const std::string total_series = "nextdns_queries_total{profile=\"" + profile + "\"}";
    ASSERT_TRUE(samples.contains(total_series)) << answer.body;
    EXPECT_EQ(samples.at(total_series), total);
    totals[profile] = total;

    std::multiset<double> served_devices;
    for (const auto& [series, value] : samples) {
      if (series.starts_with("nextdns_device_queries{")) served_devices.insert(value);
    }
    std::multiset<double> mock_devices;
    for (const json& row : MockRows(mock_, profile, "devices")) {
      mock_devices.insert(row.at("queries").get<double>());
    }
    EXPECT_EQ(served_devices, mock_devices);
  }
  EXPECT_NE(totals[kOwnProfile], totals[kOtherProfile]) << "the mock's profiles look alike";
}

TEST_F(ProbeTest, BadOrUnlistedTargetsAreRefusedWithoutAnAPICall) {
  ASSERT_NO_FATAL_FAILURE(StartExporter(kTwoProfiles));
  struct RefusedCase {
    std::string query;
    long status;
    std::string body;
  };
  const std::string rule = "a profile ID is 1 to 64 ASCII letters and digits\n";
  const RefusedCase cases[] = {
      {"", 400, "missing target: ask for /probe?target=PROFILE_ID\n"},
      {"?target=", 400, "empty target: " + rule},
      {"?target=abc%2F123", 400, "malformed target: " + rule},
      {"?target=abc-123", 400, "malformed target: " + rule},
      {"?target=abc123&target=xyz789", 400,
       "target given more than once: a probe asks for one profile\n"},
      // Known to the mock, so only the exporter's list refuses it.
      {std::string("?target=") + kUnlistedProfile, 403,
       "target not allowed: profile def456 is not in nextdns.profiles\n"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.query);
    const HTTPResponse answer = Get("/probe" + c.query);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.Header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body, c.body);
  }
  const json stats = mock_.Stats();
  EXPECT_EQ(stats.value("requests", -1), 0) << stats.dump();
}

TEST_F(ProbeTest, AnyWellFormedProfileWithoutAListAndTheAPIsRefusalAsOnTheMetricsPath) {
  ASSERT_NO_FATAL_FAILURE(StartExporter(""));
  const HTTPResponse listed_at_mock = Get(std::string("/probe?target=") + kUnlistedProfile);
  ASSERT_EQ(listed_at_mock.status, 200);
  EXPECT_THAT(listed_at_mock.body, HasSubstr("\nnextdns_up 1\n"));
  EXPECT_THAT(listed_at_mock.body, HasSubstr("nextdns_queries_total{profile=\"def456\"} "));

  // A profile the key cannot see: every report fails as a wrong key would,
  // and the probe answers as the metrics path does then.
  const HTTPResponse unknown = Get("/probe?target=nope00");
  ASSERT_EQ(unknown.status, 200);
  EXPECT_THAT(unknown.body, HasSubstr("\nnextdns_up 0\n"));
  EXPECT_THAT(unknown.body, HasSubstr("nextdns_report_up{report=\"status\"} 0\n"));
  EXPECT_THAT(unknown.body, ::testing::Not(HasSubstr("profile=")));
  EXPECT_TRUE(exporter_->process().WaitForStderr("[status_code 403 ", std::chrono::seconds(5)))
      << exporter_->process().Stderr();
}

// The lines a failing report leaves on standard error, from one probe or
// scrape: the collector's "error collecting ... data" and, before it, the API
// client's "error from API request".
std::vector<std::string> ReportErrorLines(const std::string& stderr_text,
                                          const std::string& report_subject) {
  std::vector<std::string> found;
  std::istringstream lines(stderr_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("error from API request [status_code 429 ") != std::string::npos ||
        line.find("msg=\"error collecting " + report_subject + " data\"") != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

TEST_F(ProbeTest, AProbesErrorLinesNameItsProfileAndTheMetricsPathsStayAsTheyWere) {
  ASSERT_NO_FATAL_FAILURE(StartExporter(kTwoProfiles));
  ASSERT_TRUE(mock_.Configure(R"({"report":"domains","status":429})"));

  ASSERT_EQ(Get(std::string("/probe?target=") + kOtherProfile).status, 200);
  ASSERT_TRUE(
      exporter_->process().WaitForStderr("error collecting domains data", std::chrono::seconds(5)));
  const std::vector<std::string> probe_lines =
      ReportErrorLines(exporter_->process().Stderr(), "domains");
  ASSERT_EQ(probe_lines.size(), 2u) << exporter_->process().Stderr();
  for (const std::string& line : probe_lines) {
    EXPECT_THAT(line, HasSubstr(" profile=xyz789")) << line;
  }

  const std::size_t probe_text = exporter_->process().Stderr().size();
  ASSERT_EQ(Get("/metrics").status, 200);
  const auto metrics_lines = [&] {
    return ReportErrorLines(exporter_->process().Stderr().substr(probe_text), "domains");
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (metrics_lines().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::vector<std::string> lines = metrics_lines();
  ASSERT_EQ(lines.size(), 2u) << exporter_->process().Stderr();
  // As ever: the message and the error, no field of a probe.
  EXPECT_THAT(lines[0], ::testing::EndsWith("]\""));
  EXPECT_THAT(lines[0], ::testing::Not(HasSubstr("profile=")));
  EXPECT_THAT(lines[1], ::testing::EndsWith("level=error msg=\"error collecting domains data\" "
                                            "error=\"API request failed with status code: 429\""));
}

TEST_F(ProbeTest, ServedLikeTheMetricsPathInEveryFormatAndForHead) {
  ASSERT_NO_FATAL_FAILURE(StartExporter(kTwoProfiles));
  const std::string probe = std::string("/probe?target=") + kOtherProfile;
  HTTPRequestOptions openmetrics;
  openmetrics.headers = {"Accept: application/openmetrics-text; version=1.0.0",
                         "Accept-Encoding: gzip"};
  const HTTPResponse compressed = Get(probe, openmetrics);
  ASSERT_EQ(compressed.status, 200);
  EXPECT_EQ(compressed.Header("content-encoding"), "gzip");
  EXPECT_THAT(compressed.Header("content-type"), HasSubstr("application/openmetrics-text"));

  HTTPRequestOptions head;
  head.method = "HEAD";
  const HTTPResponse headers_only = Get(probe, head);
  EXPECT_EQ(headers_only.status, 200);
  EXPECT_EQ(headers_only.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(headers_only.body, "");
}

TEST_F(ProbeTest, AProbeServesOnlyItsTargetsFamiliesInEveryFormat) {
  ASSERT_NO_FATAL_FAILURE(StartExporter(kTwoProfiles));
  std::set<std::string> target_families{"nextdns_up", "nextdns_report_up",
                                        "nextdns_report_duration_seconds",
                                        "nextdns_scrape_duration_seconds"};
  for (const std::string& family : ReportFamilies()) target_families.insert(family);

  for (const auto& [format, accept] : kFormats) {
    SCOPED_TRACE(format);
    HTTPRequestOptions options;
    options.headers = {std::string("Accept: ") + accept};
    const HTTPResponse probe = Get(std::string("/probe?target=") + kOtherProfile, options);
    ASSERT_EQ(probe.status, 200) << probe.body;
    const std::set<std::string> probed = FamilyNames(probe);
    EXPECT_EQ(probed, target_families);
    for (const char* own : kOwnPrefixes) {
      for (const std::string& family : probed) EXPECT_FALSE(family.starts_with(own)) << family;
    }

    // The exporter's own families stay on the metrics path.
    const HTTPResponse scrape = Get("/metrics", options);
    ASSERT_EQ(scrape.status, 200) << scrape.body;
    const std::set<std::string> scraped = FamilyNames(scrape);
    EXPECT_THAT(scraped, IsSupersetOf(target_families));
    EXPECT_THAT(scraped,
                IsSupersetOf({"fathomly_build_info", "fathomly_scrapes_refused",
                              "process_resident_memory_bytes", "process_start_time_seconds",
                              "promhttp_metric_handler_errors"}));
  }
}

TEST_F(ProbeTest, TheMetricsPathKeepsItsProfileAndItsQuery) {
  ASSERT_NO_FATAL_FAILURE(StartExporter(kTwoProfiles));
  ASSERT_EQ(Get(std::string("/probe?target=") + kOtherProfile).status, 200);
  ASSERT_TRUE(mock_.Reset());
  const HTTPResponse scrape = Get("/metrics");
  ASSERT_EQ(scrape.status, 200);
  EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_up 1\n"));
  for (const auto& [series, value] : NextDNSSamples(scrape.body)) {
    if (series.find("profile=") == std::string::npos) continue;
    EXPECT_THAT(series, HasSubstr("profile=\"abc123\"")) << series;
  }
  // Without a window the query is the one it has always been.
  const json requests = MockRequests(mock_);
  std::map<std::string, std::string> query_by_path;
  for (const json& request : requests) {
    query_by_path[request.value("path", "")] = request.value("query", "");
  }
  std::map<std::string, std::string> expected;
  for (const api::ReportDefinition& report : api::Reports()) {
    const std::string extra = ExtraQuery(report);
    expected["/profiles/abc123/analytics/" + std::string(report.path)] =
        "from=86400&limit=100" + (extra.empty() ? "" : "&" + extra);
  }
  ASSERT_EQ(requests.size(), ReportCount()) << requests.dump();
  EXPECT_EQ(query_by_path, expected);
}

TEST_F(ProbeTest, AWindowSetsTheStartOfEveryReportOfScrapesAndProbes) {
  ASSERT_NO_FATAL_FAILURE(StartExporter("  window: 1h\n"));
  const auto unix_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const long long before = unix_now();
  ASSERT_EQ(Get("/metrics").status, 200);
  ASSERT_EQ(Get(std::string("/probe?target=") + kOtherProfile).status, 200);
  const long long after = unix_now();

  const json requests = MockRequests(mock_);
  ASSERT_EQ(requests.size(), 2 * ReportCount()) << requests.dump();
  for (const json& request : requests) {
    const std::string path = request.value("path", "");
    const std::string query = request.value("query", "");
    SCOPED_TRACE(path + "?" + query);
    ASSERT_TRUE(query.starts_with("from="));
    const std::size_t end = query.find('&');
    const long long from = std::stoll(query.substr(5, end - 5));
    EXPECT_GE(from, before - 3600);
    EXPECT_LE(from, after - 3600);
    const api::ReportDefinition* report = api::FindReport(path.substr(path.rfind('/') + 1));
    ASSERT_NE(report, nullptr);
    const std::string extra = ExtraQuery(*report);
    EXPECT_EQ(query.substr(end), "&limit=100" + (extra.empty() ? "" : "&" + extra));
  }
}

TEST(ProbeSettings, InvalidWindowOrProfilesStopTheExporterWithStatusOne) {
  struct SettingsCase {
    std::string settings;
    std::string message;
  };
  const SettingsCase cases[] = {
      {"  window: 0s\n", "nextdns.window must be at least 1s, not 0s"},
      {"  window: -24h\n", "nextdns.window must be at least 1s, not -24h0m0s"},
      {"  window: a day\n", "cannot unmarshal !!str `a day` into time.Duration"},
      {"  profiles: [abc123, \"abc 123\"]\n",
       "nextdns.profiles: \\\"abc 123\\\" is not a profile ID (1 to 64 ASCII letters and digits)"},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.settings);
    ExporterOptions options;
    options.extra_yaml = c.settings;
    Exporter exporter(options);
    EXPECT_FALSE(exporter.WaitUntilServing());
    EXPECT_EQ(exporter.process().Wait(std::chrono::seconds(10)), 1);
    EXPECT_THAT(exporter.process().Stderr(), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace fathomly::testing
