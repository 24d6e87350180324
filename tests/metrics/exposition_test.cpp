// The exporter's own families (build information, process metrics and the
// collector's view of its report calls) as every served format writes them:
// the text format 0.0.4, OpenMetrics and delimited protocol buffers.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "fake_client.h"
#include "metrics/build_info_collector.h"
#include "metrics/nextdns.h"
#include "metrics/process_collector.h"
#include "prom/format.h"
#include "prom/metrics.pb.h"
#include "prom/registry.h"
#include "support/process.h"

namespace fathomly::metrics {
namespace {

namespace dto = io::prometheus::client;
using ::testing::HasSubstr;

class ExpositionTest : public ::testing::Test {
 protected:
  ExpositionTest() {
    dir_.Write("stat",
               "4242 (fathomly) S 1 4242 4242 0 -1 4194304 100 0 0 0 250 125 0 0 20 0 9 0 4321 "
               "123456789 2048 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n");
    dir_.Write("system_stat", "btime 1700000000\n");
    dir_.Write("fd/0", "");

    fakes::FakeClient client;
    client.failing = {"dnssec"};
    client.call_seconds = {{"status", 0.5}, {"dnssec", 0.0625}, {"destinations", 4}};
    auto collector =
        std::make_shared<NextDNSMetrics>("abc123", std::make_unique<fakes::FakeClient>(client),
                                         log_, [clock = client.clock] { return clock.Now(); });
    EXPECT_TRUE(registry_.Register(collector).ok());
    EXPECT_TRUE(
        registry_.Register(std::make_shared<BuildInfoCollector>("1.2.3", "abc1234", "g++ 12.2.0"))
            .ok());
    EXPECT_TRUE(registry_
                    .Register(std::make_shared<ProcessCollector>(ProcessCollector::Sources{
                        .stat_path = (dir_.path() / "stat").string(),
                        .fd_dir = (dir_.path() / "fd").string(),
                        .system_stat_path = (dir_.path() / "system_stat").string(),
                        .ticks_per_second = 100,
                        .page_size = 4096}))
                    .ok());
  }

  std::string Encoded(prom::Format format) {
    const auto families = registry_.Gather();
    EXPECT_TRUE(families.ok()) << families.error().message;
    if (!families.ok()) return "";
    const auto body = prom::Encode(format, *families);
    EXPECT_TRUE(body.ok()) << body.error().message;
    return body.ok() ? *body : "";
  }

  ~ExpositionTest() override { ::close(log_fd_); }

  testing::TempDir dir_;
  // The failed report's lines are not looked at here.
  int log_fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::shared_ptr<logger::Logger> log_ = std::make_shared<logger::Logger>(log_fd_);
  prom::Registry registry_;
};

// What both text formats write alike (OpenMetrics writes 1 as "1.0").
const char kBuildInfoHelp[] =
    "# HELP fathomly_build_info A metric with a constant '1' value labeled by version, revision "
    "and compiler from which fathomly was built.\n";
const char kReportUpHelp[] =
    "# HELP nextdns_report_up 1 when this report's API call succeeded in this scrape, 0 when it "
    "failed.\n";

TEST_F(ExpositionTest, TextFormatWritesTheOwnFamilies) {
  const std::string text = Encoded(prom::Format::kText);
  EXPECT_THAT(text, HasSubstr(std::string(kBuildInfoHelp) +
                              "# TYPE fathomly_build_info gauge\n"
                              "fathomly_build_info{compiler=\"g++ 12.2.0\",revision=\"abc1234\","
                              "version=\"1.2.3\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("# HELP process_cpu_seconds_total Total user and system CPU time "
                              "spent in seconds.\n"
                              "# TYPE process_cpu_seconds_total counter\n"
                              "process_cpu_seconds_total 3.75\n"));
  EXPECT_THAT(text, HasSubstr("# TYPE process_resident_memory_bytes gauge\n"
                              "process_resident_memory_bytes 8.388608e+06\n"));
  EXPECT_THAT(text, HasSubstr("# TYPE process_start_time_seconds gauge\n"
                              "process_start_time_seconds 1.70000004321e+09\n"));
  EXPECT_THAT(text, HasSubstr("# TYPE process_open_fds gauge\nprocess_open_fds 1\n"));
  EXPECT_THAT(
      text, HasSubstr(std::string(kReportUpHelp) + "# TYPE nextdns_report_up gauge\n"
                                                   "nextdns_report_up{report=\"destinations\"} 1\n"
                                                   "nextdns_report_up{report=\"devices\"} 1\n"
                                                   "nextdns_report_up{report=\"dnssec\"} 0\n"
                                                   "nextdns_report_up{report=\"domains\"} 1\n"
                                                   "nextdns_report_up{report=\"encryption\"} 1\n"
                                                   "nextdns_report_up{report=\"ipVersions\"} 1\n"
                                                   "nextdns_report_up{report=\"protocols\"} 1\n"
                                                   "nextdns_report_up{report=\"queryTypes\"} 1\n"
                                                   "nextdns_report_up{report=\"status\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("# TYPE nextdns_report_duration_seconds gauge\n"
                              "nextdns_report_duration_seconds{report=\"destinations\"} 4\n"
                              "nextdns_report_duration_seconds{report=\"devices\"} 0\n"
                              "nextdns_report_duration_seconds{report=\"dnssec\"} 0.0625\n"));
  EXPECT_THAT(text,
              HasSubstr("# HELP nextdns_scrape_duration_seconds Duration of all report calls of "
                        "this scrape, in seconds.\n"
                        "# TYPE nextdns_scrape_duration_seconds gauge\n"
                        "nextdns_scrape_duration_seconds 4.5625\n"));
  // The build information comes first, the process metrics after the
  // NextDNS ones: families are sorted by name.
  EXPECT_LT(text.find("fathomly_build_info"), text.find("nextdns_"));
  EXPECT_LT(text.rfind("nextdns_"), text.find("process_"));
}

TEST_F(ExpositionTest, OpenMetricsWritesTheOwnFamilies) {
  const std::string text = Encoded(prom::Format::kOpenMetrics_1_0_0);
  EXPECT_THAT(text, HasSubstr(std::string(kBuildInfoHelp) +
                              "# TYPE fathomly_build_info gauge\n"
                              "fathomly_build_info{compiler=\"g++ 12.2.0\",revision=\"abc1234\","
                              "version=\"1.2.3\"} 1.0\n"));
  // A counter's family is named without "_total"; its sample keeps it.
  EXPECT_THAT(text, HasSubstr("# HELP process_cpu_seconds Total user and system CPU time spent in "
                              "seconds.\n"
                              "# TYPE process_cpu_seconds counter\n"
                              "process_cpu_seconds_total 3.75\n"));
  EXPECT_THAT(text, HasSubstr("# TYPE process_virtual_memory_bytes gauge\n"
                              "process_virtual_memory_bytes 1.23456789e+08\n"));
  EXPECT_THAT(text, HasSubstr(std::string(kReportUpHelp) +
                              "# TYPE nextdns_report_up gauge\n"
                              "nextdns_report_up{report=\"destinations\"} 1.0\n"));
  EXPECT_THAT(text, HasSubstr("nextdns_report_up{report=\"dnssec\"} 0.0\n"));
  EXPECT_THAT(text, HasSubstr("nextdns_report_duration_seconds{report=\"dnssec\"} 0.0625\n"));
  EXPECT_THAT(text, HasSubstr("# TYPE nextdns_scrape_duration_seconds gauge\n"
                              "nextdns_scrape_duration_seconds 4.5625\n"));
  EXPECT_THAT(text, ::testing::EndsWith("# EOF\n"));
}

TEST_F(ExpositionTest, DelimitedProtobufCarriesTheOwnFamilies) {
  const std::string body = Encoded(prom::Format::kProtoDelimited);
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(body.data()),
                                               static_cast<int>(body.size()));
  std::map<std::string, dto::MetricFamily> families;
  for (std::uint32_t size = 0; input.ReadVarint32(&size);) {
    const auto limit = input.PushLimit(static_cast<int>(size));
    dto::MetricFamily family;
    ASSERT_TRUE(family.ParseFromCodedStream(&input));
    input.PopLimit(limit);
    families[family.name()] = family;
  }

  const dto::MetricFamily& build = families["fathomly_build_info"];
  EXPECT_EQ(build.type(), dto::GAUGE);
  ASSERT_EQ(build.metric_size(), 1);
  EXPECT_EQ(build.metric(0).gauge().value(), 1);
  std::map<std::string, std::string> labels;
  for (const auto& pair : build.metric(0).label()) labels[pair.name()] = pair.value();
  EXPECT_EQ(labels,
            (std::map<std::string, std::string>{
                {"compiler", "g++ 12.2.0"}, {"revision", "abc1234"}, {"version", "1.2.3"}}));

  const dto::MetricFamily& cpu = families["process_cpu_seconds_total"];
  EXPECT_EQ(cpu.type(), dto::COUNTER);
  EXPECT_EQ(cpu.help(), "Total user and system CPU time spent in seconds.");
  ASSERT_EQ(cpu.metric_size(), 1);
  EXPECT_EQ(cpu.metric(0).counter().value(), 3.75);
  for (const char* gauge : {"process_resident_memory_bytes", "process_virtual_memory_bytes",
                            "process_open_fds", "process_max_fds", "process_start_time_seconds"}) {
    EXPECT_EQ(families[gauge].type(), dto::GAUGE) << gauge;
    EXPECT_EQ(families[gauge].metric_size(), 1) << gauge;
  }

  const dto::MetricFamily& up = families["nextdns_report_up"];
  EXPECT_EQ(up.type(), dto::GAUGE);
  std::map<std::string, double> up_by_report;
  for (const auto& metric : up.metric()) {
    ASSERT_EQ(metric.label_size(), 1);
    EXPECT_EQ(metric.label(0).name(), "report");
    up_by_report[metric.label(0).value()] = metric.gauge().value();
  }
  EXPECT_EQ(up_by_report.size(), 9u);
  EXPECT_EQ(up_by_report["dnssec"], 0);
  EXPECT_EQ(up_by_report["status"], 1);
  EXPECT_EQ(families["nextdns_report_duration_seconds"].metric_size(), 9);
  ASSERT_EQ(families["nextdns_scrape_duration_seconds"].metric_size(), 1);
  EXPECT_EQ(families["nextdns_scrape_duration_seconds"].metric(0).gauge().value(), 4.5625);
}

}  // namespace
}  // namespace fathomly::metrics
