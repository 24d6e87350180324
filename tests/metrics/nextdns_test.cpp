// The NextDNS collector over a fake API client: which samples each report
// gives, what a failed report costs, and what the registry makes of them.

#include "metrics/nextdns.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <latch>
#include <map>
#include <set>
#include <thread>

#include "fake_client.h"
#include "metrics/logger_adapter.h"
#include "metrics/repeated_labels.h"
#include "prom/registry.h"
#include "support/process.h"

namespace fathomly::metrics {
namespace {

using fakes::FakeClient;
using fakes::ReportNames;
using ::testing::HasSubstr;

// A sample as the tests compare it: name, label values, value.
struct Sample {
  std::string name;
  std::vector<std::string> labels;
  double value;
  bool operator==(const Sample&) const = default;
};

void PrintTo(const Sample& sample, std::ostream* out) {
  *out << sample.name << ::testing::PrintToString(sample.labels) << " " << sample.value;
}

// How long each report's call takes on the fake clock: a different time for
// each, exact in binary, so that a duration given to the wrong report shows.
const std::map<std::string, double> kCallSeconds = {
    {"status", 0.5},  {"domains", 0.25},    {"devices", 0.125},
    {"protocols", 1}, {"queryTypes", 2},    {"ipVersions", 0.0625},
    {"dnssec", 4},    {"encryption", 0.75}, {"destinations", 1.5},
};
constexpr double kScrapeSeconds = 10.1875;  // the sum of kCallSeconds

// The collector's samples about its own calls, in the order it hands them
// over: each report's up and duration in call order, then the scrape's
// duration. Reports in `failed` are down.
std::vector<Sample> OwnCallSamples(const std::set<std::string>& failed) {
  std::vector<Sample> samples;
  for (const std::string& report : ReportNames()) {
    samples.push_back({"nextdns_report_up", {report}, failed.contains(report) ? 0.0 : 1.0});
    samples.push_back({"nextdns_report_duration_seconds", {report}, kCallSeconds.at(report)});
  }
  samples.push_back({"nextdns_scrape_duration_seconds", {}, kScrapeSeconds});
  return samples;
}

std::vector<Sample> Concat(std::vector<Sample> first, const std::vector<Sample>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

class CollectorTest : public ::testing::Test {
 protected:
  CollectorTest() : log_file_(log_dir_.path() / "collector.log") {
    log_fd_ = ::open(log_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    log_ = std::make_shared<logger::Logger>(log_fd_);
    fake_.call_seconds = kCallSeconds;
  }
  ~CollectorTest() override { ::close(log_fd_); }

  NextDNSMetrics& Collector() {
    if (!collector_) {
      auto client = std::make_unique<FakeClient>(fake_);
      client_ = client.get();
      collector_ =
          std::make_unique<NextDNSMetrics>("abc123", std::move(client), log_, FakeClockNow());
    }
    return *collector_;
  }

  std::vector<Sample> Collect() {
    std::vector<Sample> samples;
    Collector().Collect([&](Result<prom::Metric> metric) {
      ASSERT_TRUE(metric.ok()) << metric.error().message;
      samples.push_back({metric->desc()->fq_name, metric->label_values(), metric->value()});
    });
    return samples;
  }

  std::vector<Sample> SamplesNamed(const std::vector<Sample>& samples, const std::string& name) {
    std::vector<Sample> found;
    for (const Sample& s : samples)
      if (s.name == name) found.push_back(s);
    return found;
  }

  std::string Log() const { return testing::ReadFile(log_file_); }

  NextDNSMetrics::Clock FakeClockNow() const {
    return [clock = fake_.clock] { return clock.Now(); };
  }

  FakeClient fake_;
  const FakeClient* client_ = nullptr;
  testing::TempDir log_dir_;
  std::filesystem::path log_file_;
  int log_fd_ = -1;
  std::shared_ptr<logger::Logger> log_;
  std::unique_ptr<NextDNSMetrics> collector_;
};

TEST_F(CollectorTest, DescribesUpTheElevenReportMetricsInCatalogueOrderThenItsOwnCalls) {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> labels;
  Collector().Describe([&](prom::DescPtr desc) {
    names.push_back(desc->fq_name);
    labels.push_back(desc->variable_labels);
  });
  EXPECT_THAT(names,
              ::testing::ElementsAre(
                  "nextdns_up", "nextdns_queries_total", "nextdns_allowed_queries_total",
                  "nextdns_blocked_queries_total", "nextdns_blocked_queries",
                  "nextdns_device_queries", "nextdns_protocol_queries", "nextdns_type_queries",
                  "nextdns_ip_version_queries", "nextdns_dnssec_queries",
                  "nextdns_encrypted_queries", "nextdns_destination_queries", "nextdns_report_up",
                  "nextdns_report_duration_seconds", "nextdns_scrape_duration_seconds"));
  EXPECT_TRUE(labels[0].empty());
  EXPECT_THAT(labels[4], ::testing::ElementsAre("profile", "domain", "root", "tracker"));
  EXPECT_THAT(labels[5], ::testing::ElementsAre("profile", "id", "name", "model", "local_ip"));
  EXPECT_THAT(labels[11], ::testing::ElementsAre("profile", "code", "name"));
  EXPECT_THAT(labels[12], ::testing::ElementsAre("report"));
  EXPECT_THAT(labels[13], ::testing::ElementsAre("report"));
  EXPECT_TRUE(labels[14].empty());
}

TEST_F(CollectorTest, EveryRowBecomesOneSampleAndEveryUpIsOneWhenAllReportsSucceed) {
  const std::vector<Sample> samples = Collect();
  const std::vector<Sample> expected_rows = {
      {"nextdns_queries_total", {"abc123"}, 100},
      {"nextdns_allowed_queries_total", {"abc123"}, 70},
      {"nextdns_blocked_queries_total", {"abc123"}, 30},
      {"nextdns_blocked_queries", {"abc123", "ads.example", "example", "tracker-co"}, 12},
      {"nextdns_device_queries", {"abc123", "D1", "laptop", "MacBook", "192.168.1.2"}, 40},
      {"nextdns_protocol_queries", {"abc123", "DNS-over-HTTPS"}, 80},
      {"nextdns_protocol_queries", {"abc123", "UDP"}, 20},
      {"nextdns_type_queries", {"abc123", "1", "A"}, 60},
      {"nextdns_type_queries", {"abc123", "28", "AAAA"}, 40},
      {"nextdns_ip_version_queries", {"abc123", "4"}, 90},
      {"nextdns_ip_version_queries", {"abc123", "6"}, 10},
      {"nextdns_dnssec_queries", {"abc123", "true"}, 5},
      {"nextdns_dnssec_queries", {"abc123", "false"}, 95},
      {"nextdns_encrypted_queries", {"abc123", "true"}, 99},
      {"nextdns_destination_queries", {"abc123", "US", "United States"}, 50},
  };
  EXPECT_EQ(samples, Concat(Concat(expected_rows, OwnCallSamples({})), {{"nextdns_up", {}, 1}}));
  EXPECT_THAT(client_->calls,
              ::testing::ElementsAre("status", "domains", "devices", "protocols", "queryTypes",
                                     "ipVersions", "dnssec", "encryption", "destinations"));
  EXPECT_EQ(Log(), "");
}

TEST_F(CollectorTest, StatusTotalsAreHandedOverAtZeroAndEmptyReportsAddNothing) {
  fake_.rows["status"].clear();
  fake_.rows["devices"].clear();
  const std::vector<Sample> samples = Collect();
  EXPECT_EQ(SamplesNamed(samples, "nextdns_queries_total"),
            (std::vector<Sample>{{"nextdns_queries_total", {"abc123"}, 0}}));
  EXPECT_EQ(SamplesNamed(samples, "nextdns_blocked_queries_total").size(), 1u);
  EXPECT_TRUE(SamplesNamed(samples, "nextdns_device_queries").empty());
  EXPECT_EQ(SamplesNamed(samples, "nextdns_up")[0].value, 1);
}

TEST_F(CollectorTest, AFailedReportCostsOnlyItsOwnSamplesAndTurnsItsUpAndUpToZero) {
  struct Case {
    std::string report;
    std::string metric;
    std::string message;
    size_t samples_lost;
  };
  const Case cases[] = {
      {"status", "nextdns_queries_total", "error collecting status data", 3},
      {"domains", "nextdns_blocked_queries", "error collecting domains data", 1},
      {"devices", "nextdns_device_queries", "error collecting devices data", 1},
      {"protocols", "nextdns_protocol_queries", "error collecting protocols data", 2},
      {"queryTypes", "nextdns_type_queries", "error collecting query types data", 2},
      {"ipVersions", "nextdns_ip_version_queries", "error collecting IP versions data", 2},
      {"dnssec", "nextdns_dnssec_queries", "error collecting DNSSEC data", 2},
      {"encryption", "nextdns_encrypted_queries", "error collecting encryption data", 1},
      {"destinations", "nextdns_destination_queries", "error collecting destinations data", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    collector_.reset();
    ::ftruncate(log_fd_, 0);
    fake_.failing = {c.report};
    const std::vector<Sample> samples = Collect();
    EXPECT_TRUE(SamplesNamed(samples, c.metric).empty());
    EXPECT_EQ(samples.size(), 16u + OwnCallSamples({}).size() - c.samples_lost);
    EXPECT_EQ(SamplesNamed(samples, "nextdns_up")[0].value, 0);
    // The failed report is down, every other one up, and each still took
    // its time.
    std::vector<Sample> own_calls;
    for (const Sample& s : samples) {
      if (s.name.starts_with("nextdns_report_") || s.name == "nextdns_scrape_duration_seconds") {
        own_calls.push_back(s);
      }
    }
    EXPECT_EQ(own_calls, OwnCallSamples({c.report}));
    EXPECT_THAT(Log(), HasSubstr("level=error msg=\"" + c.message + "\" error=\"boom in " +
                                 c.report + "\"\n"));
    EXPECT_EQ(client_->calls.size(), 9u) << "the other reports are still called";
  }
}

TEST_F(CollectorTest, AllReportsFailingLeavesOnlyTheCollectorsOwnCallsAndUpAtZero) {
  fake_.failing = {ReportNames().begin(), ReportNames().end()};
  EXPECT_EQ(Collect(), Concat(OwnCallSamples(fake_.failing), {{"nextdns_up", {}, 0}}));
  const std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 9);
}

// Rows that would repeat a series fail their own report before the registry
// sees them: the registry would fail the whole scrape, nextdns_up and every
// other report's series with it.
struct RepeatCase {
  const char* name;
  std::string report;
  api::Rows rows;
  std::string error;  // logged for the report; empty when its rows are served
};

void PrintTo(const RepeatCase& c, std::ostream* out) { *out << c.name; }

class RepeatedLabels : public CollectorTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatedLabels, FailOnlyTheirReportAndTheGatherSucceeds) {
  const RepeatCase& c = GetParam();
  fake_.rows[c.report] = c.rows;
  prom::Registry registry;
  ASSERT_TRUE(registry
                  .Register(std::make_shared<NextDNSMetrics>(
                      "abc123", std::make_unique<FakeClient>(fake_), log_))
                  .ok());
  const auto gathered = registry.Gather();
  ASSERT_TRUE(gathered.ok()) << gathered.error().message;
  std::map<std::string, std::vector<prometheus::ClientMetric>> families;
  for (const auto& family : *gathered) families[family.name] = family.metric;
  const auto report_up = [&](const std::string& report) {
    for (const auto& sample : families["nextdns_report_up"]) {
      if (sample.label.at(0).value == report) return sample.gauge.value;
    }
    return -1.0;
  };
  const bool fails = !c.error.empty();
  EXPECT_EQ(families["nextdns_up"].at(0).gauge.value, fails ? 0 : 1);
  EXPECT_EQ(report_up(c.report), fails ? 0 : 1);
  // Every other report is served whole.
  EXPECT_EQ(families["nextdns_protocol_queries"].size(), c.report == "protocols" ? 0u : 2u);
  EXPECT_EQ(families["nextdns_queries_total"].size(), 1u);
  EXPECT_EQ(families["nextdns_report_up"].size(), 9u);
  for (const std::string& report : ReportNames()) {
    if (report != c.report) {
      EXPECT_EQ(report_up(report), 1) << report;
    }
  }
  if (fails) {
    EXPECT_THAT(Log(), HasSubstr(c.error));
  } else {
    EXPECT_EQ(Log(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatedLabels,
    ::testing::Values(
        RepeatCase{"IdenticalRows",
                   "devices",
                   {{{"D1", "tv", "x", "10.0.0.2"}, 3.0}, {{"D1", "tv", "x", "10.0.0.2"}, 3.0}},
                   "msg=\"error collecting devices data\" error=\"rows 1 and 2 have the same "
                   "labels: id=\\\"D1\\\" name=\\\"tv\\\" model=\\\"x\\\" "
                   "local_ip=\\\"10.0.0.2\\\"\"\n"},
        // Two texts with different bad bytes both decode to U+FFFD.
        RepeatCase{"AlikeOnceRepaired",
                   "protocols",
                   {{{"DoH"}, 1.0}, {{"x\uFFFD"}, 2.0}, {{"UDP"}, 3.0}, {{"x\uFFFD"}, 4.0}},
                   "error=\"rows 2 and 4 have the same labels: protocol=\\\"x\uFFFD\\\"\""},
        RepeatCase{"SameLabelsOtherCount",
                   "queryTypes",
                   {{{"1", "A"}, 60.0}, {{"1", "A"}, 40.0}},
                   "rows 1 and 2 have the same labels: type=\\\"1\\\" name=\\\"A\\\""},
        // The labels are compared one by one, not as one joined text.
        RepeatCase{
            "SameTextSplitDifferently", "queryTypes", {{{"1", "A"}, 60.0}, {{"1A", ""}, 40.0}}, ""},
        // The status report becomes totals: a repeated status is no repeated series.
        RepeatCase{"StatusRowsRepeat",
                   "status",
                   {{{"allowed"}, std::int64_t{70}}, {{"allowed"}, std::int64_t{30}}},
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A thousand identical rows with long texts: the log line names the first
// repeat only, each text cut short.
TEST_F(CollectorTest, RepeatedLabelsErrorIsOneShortLine) {
  const std::string long_text(100000, 'd');
  fake_.rows["domains"] = api::Rows(1000, api::Row{{long_text, long_text, long_text}, 1.0});
  const std::vector<Sample> samples = Collect();
  EXPECT_TRUE(SamplesNamed(samples, "nextdns_blocked_queries").empty());
  const std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_LT(log.size(), 1000u) << log;
  EXPECT_THAT(log, HasSubstr("rows 1 and 2 have the same labels: domain=\\\"" +
                             std::string(kShownLabelBytes, 'd') + "\\\"... root="));
}

TEST_F(CollectorTest, RegistryGivesSortedFamiliesWithTheCatalogueHelpTexts) {
  prom::Registry registry;
  ASSERT_TRUE(registry
                  .Register(std::make_shared<NextDNSMetrics>(
                      "abc123", std::make_unique<FakeClient>(fake_), log_))
                  .ok());
  const auto gathered = registry.Gather();
  ASSERT_TRUE(gathered.ok()) << gathered.error().message;
  std::map<std::string, std::string> help;
  std::vector<std::string> names;
  for (const auto& family : gathered.value()) {
    names.push_back(family.name);
    help[family.name] = family.help;
    EXPECT_EQ(family.type, prometheus::MetricType::Gauge) << family.name;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.size(), 15u);
  EXPECT_EQ(help["nextdns_up"], "Was the last scrape successful.");
  EXPECT_EQ(help["nextdns_destination_queries"], "Number of queries per geographic destination.");
  EXPECT_EQ(help["nextdns_dnssec_queries"], "Number of DNSSEC and non-DNSSEC queries.");
  EXPECT_EQ(help["nextdns_report_up"],
            "1 when this report's API call succeeded in this scrape, 0 when it failed.");
  EXPECT_EQ(help["nextdns_report_duration_seconds"],
            "Duration of this report's API call in this scrape, in seconds.");
  EXPECT_EQ(help["nextdns_scrape_duration_seconds"],
            "Duration of all report calls of this scrape, in seconds.");
}

TEST_F(CollectorTest, EachReportsDurationIsItsOwnCallsAndTheScrapesTheirSum) {
  const std::vector<Sample> samples = Collect();
  const std::vector<Sample> expected = {
      {"nextdns_report_duration_seconds", {"status"}, 0.5},
      {"nextdns_report_duration_seconds", {"domains"}, 0.25},
      {"nextdns_report_duration_seconds", {"devices"}, 0.125},
      {"nextdns_report_duration_seconds", {"protocols"}, 1},
      {"nextdns_report_duration_seconds", {"queryTypes"}, 2},
      {"nextdns_report_duration_seconds", {"ipVersions"}, 0.0625},
      {"nextdns_report_duration_seconds", {"dnssec"}, 4},
      {"nextdns_report_duration_seconds", {"encryption"}, 0.75},
      {"nextdns_report_duration_seconds", {"destinations"}, 1.5},
  };
  EXPECT_EQ(SamplesNamed(samples, "nextdns_report_duration_seconds"), expected);
  EXPECT_EQ(SamplesNamed(samples, "nextdns_scrape_duration_seconds"),
            (std::vector<Sample>{{"nextdns_scrape_duration_seconds", {}, 10.1875}}));
}

// Whether the devices report fails for the scrape on this thread.
thread_local bool fail_devices_here = false;

// The fake's answers, except that the devices call waits until two scrapes
// are in it and then fails for the one whose thread asks for it.
class OverlappingClient final : public api::Client {
 public:
  explicit OverlappingClient(std::latch& both_in_devices) : both_in_devices_(both_in_devices) {}

  Result<api::Rows> Collect(const api::ReportDefinition& report) const override {
    if (report.path == "devices") {
      both_in_devices_.arrive_and_wait();
      if (fail_devices_here) return Error{"boom in devices"};
    }
    return fake_.rows.at(std::string(report.path));
  }

 private:
  std::latch& both_in_devices_;
  const FakeClient fake_;  // only its answers: its call list is not made for two threads
};

// Overlapping scrapes share the collector; what each reports about its calls
// must be its own. The devices call of one scrape fails while the other
// scrape's succeeds, and both are in that call at the same moment.
TEST_F(CollectorTest, OverlappingCollectsEachReportTheirOwnCalls) {
  std::latch both_in_devices(2);
  const NextDNSMetrics collector("abc123", std::make_unique<OverlappingClient>(both_in_devices),
                                 log_);
  const auto devices_up = [&collector](bool fail) {
    fail_devices_here = fail;
    double up = -1;
    collector.Collect([&up](Result<prom::Metric> metric) {
      if (metric.ok() && metric->desc()->fq_name == "nextdns_report_up" &&
          metric->label_values() == std::vector<std::string>{"devices"}) {
        up = metric->value();
      }
    });
    return up;
  };
  auto failing = std::async(std::launch::async, devices_up, true);
  auto succeeding = std::async(std::launch::async, devices_up, false);
  EXPECT_EQ(failing.get(), 0);
  EXPECT_EQ(succeeding.get(), 1);
}

TEST(LoggerAdapterTest, WritesTheMessageAndTheItemsAsOneBracketedList) {
  testing::TempDir dir;
  const auto path = dir.path() / "adapter.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto wrapped = std::make_shared<logger::Logger>(fd);
  LoggerAdapter adapter(wrapped);
  adapter.Error("error from API request",
                {std::string("status_code"), std::int64_t{401}, std::string("response"),
                 std::string("{\"error\":\"bad key\"}")});
  adapter.Error("error unmarshaling status response",
                {std::string("error"), fathomly::Error{"unexpected end of JSON input"}});
  ::close(fd);
  const std::string log = testing::ReadFile(path);
  EXPECT_THAT(log, HasSubstr("level=error msg=\"error from API request [status_code 401 response "
                             "{\\\"error\\\":\\\"bad key\\\"}]\"\n"));
  EXPECT_THAT(log, HasSubstr("msg=\"error unmarshaling status response [error unexpected end of "
                             "JSON input]\"\n"));
}

}  // namespace
}  // namespace fathomly::metrics
