// The exporter's own families (build information, process metrics and the
// collector's view of its report calls) as every served format writes them:
// the text format 0.0.4, OpenMetrics and delimited protocol buffers.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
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
#include "support/reports.h"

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
                        .ticks_per_second = 100,
                        .page_size = 4096,
                        // booted at 1700000000
                        .clocks =
                            [] {
                              return std::optional<ClockReading>(ClockReading{
                                  .realtime_seconds = 1700000500, .since_boot_seconds = 500});
                            }}))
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

// Each text format's whole answer is kept in one golden file, written out
// once: a change to any family's name, help, type, labels, order or value
// formatting shows as a difference against it. A new report adds its lines
// to both files.
std::string Golden(const char* name) {
  return testing::ReadFile(std::filesystem::path(FATHOMLY_SOURCE_DIR) / "tests/metrics/golden" /
                           name);
}

// The descriptor limit is the test process's own, which differs between
// machines: its value is compared as a placeholder.
std::string WithMaxFdsMasked(const std::string& exposition) {
  static const std::regex max_fds("\nprocess_max_fds [^\n]*\n");
  return std::regex_replace(exposition, max_fds, "\nprocess_max_fds <limit>\n");
}

TEST_F(ExpositionTest, TextFormatWritesTheOwnFamiliesAsTheGoldenFile) {
  const std::string text = Encoded(prom::Format::kText);
  EXPECT_EQ(WithMaxFdsMasked(text), Golden("exposition.txt"));
  // The build information comes first, the process metrics after the
  // NextDNS ones: families are sorted by name.
  EXPECT_LT(text.find("fathomly_build_info"), text.find("nextdns_"));
  EXPECT_LT(text.rfind("nextdns_"), text.find("process_"));
}

// OpenMetrics writes 1 as "1.0", names a counter's family without "_total"
// (its sample keeps it) and ends with "# EOF".
TEST_F(ExpositionTest, OpenMetricsWritesTheOwnFamiliesAsTheGoldenFile) {
  const std::string text = Encoded(prom::Format::kOpenMetrics_1_0_0);
  EXPECT_EQ(WithMaxFdsMasked(text), Golden("exposition.openmetrics.txt"));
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
  EXPECT_EQ(up_by_report.size(), testing::ReportCount());
  EXPECT_EQ(up_by_report["dnssec"], 0);
  EXPECT_EQ(up_by_report["status"], 1);
  EXPECT_EQ(static_cast<std::size_t>(families["nextdns_report_duration_seconds"].metric_size()),
            testing::ReportCount());
  ASSERT_EQ(families["nextdns_scrape_duration_seconds"].metric_size(), 1);
  EXPECT_EQ(families["nextdns_scrape_duration_seconds"].metric(0).gauge().value(), 4.5625);
}

}  // namespace
}  // namespace fathomly::metrics
