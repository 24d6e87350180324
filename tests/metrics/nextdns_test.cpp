// The NextDNS collector over a fake API client: which samples each report
// gives, what a failed report costs, and what the registry makes of them.

#include "metrics/nextdns.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "metrics/logger_adapter.h"
#include "prom/registry.h"
#include "support/process.h"

namespace fathomly::metrics {
namespace {

using ::testing::HasSubstr;

// Answers every report from its fields; a report named in `failing` fails.
class FakeClient final : public api::Client {
 public:
  std::set<std::string> failing;
  api::StatusMetrics status{100, 70, 30};
  api::DomainsResponse domains{{{"ads.example", "example", "tracker-co", 12}}};
  api::DevicesResponse devices{{{"D1", "laptop", "MacBook", "192.168.1.2", 40}}};
  api::ProtocolsResponse protocols{{{"DNS-over-HTTPS", 80}, {"UDP", 20}}};
  api::QueryTypesResponse types{{{"1", "A", 60}, {"28", "AAAA", 40}}};
  api::IPVersionsResponse ip_versions{{{"4", 90}, {"6", 10}}};
  api::DNSSECResponse dnssec{{{"true", 5}, {"false", 95}}};
  api::EncryptionResponse encryption{{{"true", 99}}};
  api::DestinationsResponse destinations{{{"US", "United States", 50}}};
  mutable std::vector<std::string> calls;

  Result<api::StatusMetrics> CollectStatus() const override { return Answer("status", status); }
  Result<api::DomainsResponse> CollectDomains() const override {
    return Answer("domains", domains);
  }
  Result<api::DevicesResponse> CollectDevices() const override {
    return Answer("devices", devices);
  }
  Result<api::ProtocolsResponse> CollectProtocols() const override {
    return Answer("protocols", protocols);
  }
  Result<api::QueryTypesResponse> CollectQueryTypes() const override {
    return Answer("querytypes", types);
  }
  Result<api::IPVersionsResponse> CollectIPVersions() const override {
    return Answer("ipversions", ip_versions);
  }
  Result<api::DNSSECResponse> CollectDNSSEC() const override { return Answer("dnssec", dnssec); }
  Result<api::EncryptionResponse> CollectEncryption() const override {
    return Answer("encryption", encryption);
  }
  Result<api::DestinationsResponse> CollectDestinations() const override {
    return Answer("destinations", destinations);
  }

 private:
  template <typename T>
  Result<T> Answer(const std::string& report, const T& value) const {
    calls.push_back(report);
    if (failing.count(report) != 0) return Error{"boom in " + report};
    return value;
  }
};

// A sample as the tests compare it: name, label values, value.
struct Sample {
  std::string name;
  std::vector<std::string> labels;
  double value;
  bool operator==(const Sample&) const = default;
};

class CollectorTest : public ::testing::Test {
 protected:
  CollectorTest() : log_file_(log_dir_.path() / "collector.log") {
    log_fd_ = ::open(log_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    log_ = std::make_shared<logger::Logger>(log_fd_);
  }
  ~CollectorTest() override { ::close(log_fd_); }

  NextDNSMetrics& Collector() {
    if (!collector_) {
      auto client = std::make_unique<FakeClient>(fake_);
      client_ = client.get();
      collector_ = std::make_unique<NextDNSMetrics>("abc123", "key", std::move(client), log_);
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

  FakeClient fake_;
  const FakeClient* client_ = nullptr;
  testing::TempDir log_dir_;
  std::filesystem::path log_file_;
  int log_fd_ = -1;
  std::shared_ptr<logger::Logger> log_;
  std::unique_ptr<NextDNSMetrics> collector_;
};

TEST_F(CollectorTest, DescribesUpAndTheElevenReportMetricsInCatalogueOrder) {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> labels;
  Collector().Describe([&](prom::DescPtr desc) {
    names.push_back(desc->fq_name);
    labels.push_back(desc->variable_labels);
  });
  EXPECT_THAT(
      names,
      ::testing::ElementsAre(
          "nextdns_up", "nextdns_queries_total", "nextdns_allowed_queries_total",
          "nextdns_blocked_queries_total", "nextdns_blocked_queries", "nextdns_device_queries",
          "nextdns_protocol_queries", "nextdns_type_queries", "nextdns_ip_version_queries",
          "nextdns_dnssec_queries", "nextdns_encrypted_queries", "nextdns_destination_queries"));
  EXPECT_TRUE(labels[0].empty());
  EXPECT_THAT(labels[4], ::testing::ElementsAre("profile", "domain", "root", "tracker"));
  EXPECT_THAT(labels[5], ::testing::ElementsAre("profile", "id", "name", "model", "local_ip"));
  EXPECT_THAT(labels[11], ::testing::ElementsAre("profile", "code", "name"));
}

TEST_F(CollectorTest, EveryRowBecomesOneSampleAndUpIsOneWhenAllReportsSucceed) {
  const std::vector<Sample> samples = Collect();
  const std::vector<Sample> expected = {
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
      {"nextdns_up", {}, 1},
  };
  EXPECT_EQ(samples, expected);
  EXPECT_THAT(client_->calls,
              ::testing::ElementsAre("status", "domains", "devices", "protocols", "querytypes",
                                     "ipversions", "dnssec", "encryption", "destinations"));
  EXPECT_EQ(Log(), "");
}

TEST_F(CollectorTest, StatusTotalsAreHandedOverAtZeroAndEmptyReportsAddNothing) {
  fake_.status = {};
  fake_.devices.Devices.clear();
  const std::vector<Sample> samples = Collect();
  EXPECT_EQ(SamplesNamed(samples, "nextdns_queries_total"),
            (std::vector<Sample>{{"nextdns_queries_total", {"abc123"}, 0}}));
  EXPECT_EQ(SamplesNamed(samples, "nextdns_blocked_queries_total").size(), 1u);
  EXPECT_TRUE(SamplesNamed(samples, "nextdns_device_queries").empty());
  EXPECT_EQ(SamplesNamed(samples, "nextdns_up")[0].value, 1);
}

TEST_F(CollectorTest, AFailedReportCostsOnlyItsOwnSamplesAndTurnsUpToZero) {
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
      {"querytypes", "nextdns_type_queries", "error collecting query types data", 2},
      {"ipversions", "nextdns_ip_version_queries", "error collecting IP versions data", 2},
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
    EXPECT_EQ(samples.size(), 16u - c.samples_lost);
    EXPECT_EQ(SamplesNamed(samples, "nextdns_up")[0].value, 0);
    EXPECT_THAT(Log(), HasSubstr("level=error msg=\"" + c.message + "\" error=\"boom in " +
                                 c.report + "\"\n"));
    EXPECT_EQ(client_->calls.size(), 9u) << "the other reports are still called";
  }
}

TEST_F(CollectorTest, AllReportsFailingLeavesOnlyUpAtZero) {
  fake_.failing = {"status",     "domains", "devices",    "protocols",   "querytypes",
                   "ipversions", "dnssec",  "encryption", "destinations"};
  EXPECT_EQ(Collect(), (std::vector<Sample>{{"nextdns_up", {}, 0}}));
  const std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 9);
}

TEST_F(CollectorTest, TwoIdenticalRowsFailTheWholeGather) {
  fake_.devices.Devices.push_back(fake_.devices.Devices.front());
  prom::Registry registry;
  auto client = std::make_unique<FakeClient>(fake_);
  ASSERT_TRUE(
      registry.Register(std::make_shared<NextDNSMetrics>("abc123", "key", std::move(client), log_))
          .ok());
  const auto gathered = registry.Gather();
  ASSERT_FALSE(gathered.ok());
  EXPECT_THAT(gathered.error().message, HasSubstr("nextdns_device_queries"));
  EXPECT_THAT(gathered.error().message,
              HasSubstr("was collected before with the same name and label values"));
}

TEST_F(CollectorTest, RegistryGivesSortedFamiliesWithTheCatalogueHelpTexts) {
  prom::Registry registry;
  ASSERT_TRUE(registry
                  .Register(std::make_shared<NextDNSMetrics>(
                      "abc123", "key", std::make_unique<FakeClient>(fake_), log_))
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
  EXPECT_EQ(names.size(), 12u);
  EXPECT_EQ(help["nextdns_up"], "Was the last scrape successful.");
  EXPECT_EQ(help["nextdns_destination_queries"], "Number of queries per geographic destination.");
  EXPECT_EQ(help["nextdns_dnssec_queries"], "Number of DNSSEC and non-DNSSEC queries.");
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
