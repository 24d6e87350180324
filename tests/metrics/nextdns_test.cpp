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
#include "metrics/scrape_deadline.h"
#include "prom/registry.h"
#include "support/process.h"
#include "support/reports.h"

namespace fathomly::metrics {
namespace {

using fakes::FakeClient;
using fathomly::testing::ReportCount;
using fathomly::testing::ReportFamilies;
using fathomly::testing::ReportPaths;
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
// each (the n-th report's n sixteenths of a second), exact in binary, so that
// a duration given to the wrong report shows, and so is their sum.
const std::map<std::string, double> kCallSeconds = [] {
  std::map<std::string, double> seconds;
  for (const std::string& report : ReportPaths()) {
    seconds[report] = static_cast<double>(seconds.size() + 1) / 16;
  }
  return seconds;
}();
const double kScrapeSeconds = [] {
  double sum = 0;
  for (const auto& [report, seconds] : kCallSeconds) sum += seconds;
  return sum;
}();

// The collector's samples about its own calls, in the order it hands them
// over: each report's up and duration in call order, then the scrape's
// duration. Reports in `failed` are down.
std::vector<Sample> OwnCallSamples(const std::set<std::string>& failed) {
  std::vector<Sample> samples;
  for (const std::string& report : ReportPaths()) {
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

TEST_F(CollectorTest, DescribesUpTheReportMetricsInCatalogueOrderThenItsOwnCalls) {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> labels;
  Collector().Describe([&](prom::DescPtr desc) {
    names.push_back(desc->fq_name);
    labels.push_back(desc->variable_labels);
  });
  // A reduced report's metrics carry the profile only; any other's the
  // profile and its rows' labels.
  std::vector<std::string> expected_names = {"nextdns_up"};
  std::vector<std::vector<std::string>> expected_labels = {{}};
  for (const api::ReportDefinition& report : api::Reports()) {
    std::vector<std::string> report_labels = {"profile"};
    if (report.reduce == nullptr) {
      for (const api::LabelField& field : report.fields) report_labels.emplace_back(field.label);
    }
    for (const api::MetricDefinition& metric : report.metrics) {
      expected_names.emplace_back(metric.name);
      expected_labels.push_back(report_labels);
    }
  }
  expected_names.insert(
      expected_names.end(),
      {"nextdns_report_up", "nextdns_report_duration_seconds", "nextdns_scrape_duration_seconds"});
  expected_labels.insert(expected_labels.end(), {{"report"}, {"report"}, {}});
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(labels, expected_labels);
  // Spelled out for two reports, so that a table read wrongly by both the
  // collector and the lines above still shows.
  const auto labels_of = [&](const std::string& name) {
    const auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? std::vector<std::string>{} : labels[at - names.begin()];
  };
  EXPECT_THAT(labels_of("nextdns_device_queries"),
              ::testing::ElementsAre("profile", "id", "name", "model", "local_ip"));
  EXPECT_THAT(labels_of("nextdns_queries_total"), ::testing::ElementsAre("profile"));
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
  EXPECT_EQ(client_->calls, ReportPaths());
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
  const std::vector<Sample> all = Collect();
  for (const api::ReportDefinition& report : api::Reports()) {
    const std::string path(report.path);
    SCOPED_TRACE(path);
    const auto is_the_reports = [&](const Sample& s) {
      return std::ranges::find(report.metrics, s.name, &api::MetricDefinition::name) !=
             report.metrics.end();
    };
    const auto samples_lost = static_cast<std::size_t>(std::ranges::count_if(all, is_the_reports));
    collector_.reset();
    ::ftruncate(log_fd_, 0);
    fake_.failing = {path};
    const std::vector<Sample> samples = Collect();
    EXPECT_EQ(std::ranges::count_if(samples, is_the_reports), 0);
    EXPECT_EQ(samples.size(), all.size() - samples_lost);
    EXPECT_EQ(SamplesNamed(samples, "nextdns_up")[0].value, 0);
    // The failed report is down, every other one up, and each still took
    // its time.
    std::vector<Sample> own_calls;
    for (const Sample& s : samples) {
      if (s.name.starts_with("nextdns_report_") || s.name == "nextdns_scrape_duration_seconds") {
        own_calls.push_back(s);
      }
    }
    EXPECT_EQ(own_calls, OwnCallSamples({path}));
    EXPECT_THAT(Log(),
                HasSubstr("level=error msg=\"error collecting " + std::string(report.subject) +
                          " data\" error=\"boom in " + path + "\"\n"));
    EXPECT_EQ(client_->calls.size(), ReportCount()) << "the other reports are still called";
  }
}

// The log message names the report as the catalogue does, in words.
TEST_F(CollectorTest, AFailedReportIsLoggedUnderItsSubject) {
  fake_.failing = {"queryTypes", "ipVersions"};
  Collect();
  EXPECT_THAT(Log(), HasSubstr("msg=\"error collecting query types data\""));
  EXPECT_THAT(Log(), HasSubstr("msg=\"error collecting IP versions data\""));
}

// A probe's collector attaches its fields to each line it logs, after the
// error (fields are written sorted by key).
TEST_F(CollectorTest, LogFieldsAreAttachedToEveryFailedReportsLine) {
  fake_.failing = {"dnssec"};
  NextDNSMetrics probe("xyz789", std::make_unique<FakeClient>(fake_), log_, FakeClockNow(),
                       {{"profile", "xyz789"}});
  probe.Collect([](Result<prom::Metric>) {});
  EXPECT_EQ(Log().substr(Log().find(" level=")),
            " level=error msg=\"error collecting DNSSEC data\" error=\"boom in dnssec\" "
            "profile=xyz789\n");
}

TEST_F(CollectorTest, AllReportsFailingLeavesOnlyTheCollectorsOwnCallsAndUpAtZero) {
  const std::vector<std::string> paths = ReportPaths();
  fake_.failing = {paths.begin(), paths.end()};
  EXPECT_EQ(Collect(), Concat(OwnCallSamples(fake_.failing), {{"nextdns_up", {}, 0}}));
  const std::string log = Log();
  EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')), ReportCount());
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
  EXPECT_EQ(families["nextdns_report_up"].size(), ReportCount());
  for (const std::string& report : ReportPaths()) {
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
        // The first repeat in the answer's order is named, with the row it
        // repeats, not the repeat of the labels that sort first.
        RepeatCase{"FirstRepeatOfSeveral",
                   "protocols",
                   {{{"UDP"}, 1.0}, {{"DoH"}, 2.0}, {{"TCP"}, 3.0}, {{"UDP"}, 4.0}, {{"DoH"}, 5.0}},
                   "error=\"rows 1 and 4 have the same labels: protocol=\\\"UDP\\\"\""},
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
  fake_.GiveEveryReportRows();  // a family without samples is not gathered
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
  // nextdns_up, the reports' families and the three about the calls.
  EXPECT_EQ(names.size(), 1 + ReportFamilies().size() + 3);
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
  std::vector<Sample> expected;
  for (const std::string& report : ReportPaths()) {
    expected.push_back({"nextdns_report_duration_seconds", {report}, kCallSeconds.at(report)});
  }
  EXPECT_EQ(SamplesNamed(samples, "nextdns_report_duration_seconds"), expected);
  EXPECT_EQ(SamplesNamed(samples, "nextdns_scrape_duration_seconds"),
            (std::vector<Sample>{{"nextdns_scrape_duration_seconds", {}, kScrapeSeconds}}));
}

// A scrape with a deadline: the reports whose calls would end after it are
// not made, fail as having run out of time, and are logged by their
// subject; the ones before it keep their samples.
TEST_F(CollectorTest, ReportsWithoutAnAnswerByTheScrapeDeadlineFailAndSayTheyRanOutOfTime) {
  const std::vector<std::string> paths = ReportPaths();
  // One after another, the fourth call starts at 6/16 s and ends at 10/16 s;
  // the fifth would start past a deadline at 7/16 s, and so every later one.
  const auto start = fake_.clock.Now();
  const ScrapeDeadline::Scope deadline(
      start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(7.0 / 16)));
  const std::vector<Sample> samples = Collect();
  EXPECT_EQ(SamplesNamed(samples, "nextdns_up")[0].value, 0);
  std::vector<std::string> up;
  for (const Sample& sample : SamplesNamed(samples, "nextdns_report_up")) {
    if (sample.value == 1) up.push_back(sample.labels.at(0));
  }
  EXPECT_EQ(up, std::vector<std::string>(paths.begin(), paths.begin() + 4));
  EXPECT_EQ(client_->calls.size(), 4u);
  for (const api::ReportDefinition& report : api::Reports()) {
    const bool out_of_time = std::ranges::find(up, report.path) == up.end();
    EXPECT_EQ(Log().find("msg=\"error collecting " + std::string(report.subject) +
                         " data\" error=\"" + api::kRanOutOfTime + "\"\n") != std::string::npos,
              out_of_time)
        << report.path;
  }
  EXPECT_FALSE(SamplesNamed(samples, "nextdns_queries_total").empty());
}

TEST_F(CollectorTest, WithoutADeadlineEveryReportIsCalledHoweverLongItTakes) {
  const ScrapeDeadline::Scope none(std::nullopt);
  fake_.call_seconds["status"] = 3600;
  const std::vector<Sample> samples = Collect();
  EXPECT_EQ(SamplesNamed(samples, "nextdns_up")[0].value, 1);
  EXPECT_EQ(client_->calls.size(), ReportCount());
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
    const auto found = fake_.rows.find(std::string(report.path));
    return found != fake_.rows.end() ? found->second : api::Rows{};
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

TEST(LoggerAdapterTest, AttachesItsFieldsToEveryLine) {
  testing::TempDir dir;
  const auto path = dir.path() / "adapter.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  LoggerAdapter adapter(std::make_shared<logger::Logger>(fd), {{"profile", "xyz789"}});
  adapter.Error("error from API request", {std::string("status_code"), std::int64_t{429}});
  adapter.Error("error making request", {std::string("error"), fathomly::Error{"timeout"}});
  ::close(fd);
  const std::string log = testing::ReadFile(path);
  EXPECT_THAT(log, HasSubstr("msg=\"error from API request [status_code 429]\" profile=xyz789\n"));
  EXPECT_THAT(log, HasSubstr("msg=\"error making request [error timeout]\" profile=xyz789\n"));
}

}  // namespace
}  // namespace fathomly::metrics
