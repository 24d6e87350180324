// The process metrics: their names, types and help texts, their values from
// /proc files and clocks of the test's own making, what a missing file costs,
// and a sanity check against this very process.

#include "metrics/process_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "support/process.h"

namespace fathomly::metrics {
namespace {

struct Collected {
  prom::ValueType type;
  double value;
};

std::map<std::string, Collected> CollectByName(const ProcessCollector& collector) {
  std::map<std::string, Collected> collected;
  collector.Collect([&](Result<prom::Metric> metric) {
    ASSERT_TRUE(metric.ok()) << metric.error().message;
    EXPECT_TRUE(metric->label_values().empty());
    collected[metric->desc()->fq_name] = {metric->type(), metric->value()};
  });
  return collected;
}

double SoftDescriptorLimit() {
  rlimit limit{};
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  return static_cast<double>(limit.rlim_cur);
}

// A /proc/self of the test's own: a stat line (the process started 4321
// ticks after boot) and a descriptor directory with four entries; and clocks
// that say the machine booted at 1700000000 and has run for 1000 s. There is
// no /proc/stat: the collector must not need one.
class ProcessFixture : public ::testing::Test {
 protected:
  ProcessFixture() {
    dir_.Write("stat",
               "4242 (fathomly (test)) S 1 4242 4242 0 -1 4194304 100 0 0 0 250 125 7 9 20 0 9 0 "
               "4321 123456789 2048 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n");
    for (const char* fd : {"0", "1", "2", "3"}) dir_.Write(std::string("fd/") + fd, "");
  }

  ProcessCollector::Sources FixtureSources() {
    return {.stat_path = (dir_.path() / "stat").string(),
            .fd_dir = (dir_.path() / "fd").string(),
            .ticks_per_second = 100,
            .page_size = 4096,
            .clocks = [this] { return clocks_; }};
  }

  testing::TempDir dir_;
  std::optional<ClockReading> clocks_ =
      ClockReading{.realtime_seconds = 1700001000, .since_boot_seconds = 1000};
};

TEST_F(ProcessFixture, DescribesTheSixStandardMetricsWithTheirUsualHelpTexts) {
  std::map<std::string, std::string> help;
  ProcessCollector(FixtureSources()).Describe([&](prom::DescPtr desc) {
    EXPECT_TRUE(desc->variable_labels.empty()) << desc->fq_name;
    help[desc->fq_name] = desc->help;
  });
  const std::map<std::string, std::string> expected = {
      {"process_cpu_seconds_total", "Total user and system CPU time spent in seconds."},
      {"process_resident_memory_bytes", "Resident memory size in bytes."},
      {"process_virtual_memory_bytes", "Virtual memory size in bytes."},
      {"process_open_fds", "Number of open file descriptors."},
      {"process_max_fds", "Maximum number of open file descriptors."},
      {"process_start_time_seconds", "Start time of the process since unix epoch in seconds."},
  };
  EXPECT_EQ(help, expected);
}

TEST_F(ProcessFixture, TurnsTheKernelsUnitsIntoSecondsAndBytes) {
  const auto collected = CollectByName(ProcessCollector(FixtureSources()));
  struct Expected {
    const char* name;
    prom::ValueType type;
    double value;
  };
  const Expected expected[] = {
      // (250 + 125) ticks at 100 a second; the children's 7 and 9 are not ours.
      {"process_cpu_seconds_total", prom::ValueType::kCounter, 3.75},
      {"process_resident_memory_bytes", prom::ValueType::kGauge, 2048.0 * 4096},
      {"process_virtual_memory_bytes", prom::ValueType::kGauge, 123456789},
      {"process_open_fds", prom::ValueType::kGauge, 4},
      {"process_max_fds", prom::ValueType::kGauge, SoftDescriptorLimit()},
      // the real time less the 1000 s since boot, plus 4321 ticks at 100 a
      // second
      {"process_start_time_seconds", prom::ValueType::kGauge, 1700000043.21},
  };
  EXPECT_EQ(collected.size(), std::size(expected));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const auto found = collected.find(e.name);
    ASSERT_NE(found, collected.end());
    EXPECT_EQ(found->second.type, e.type);
    EXPECT_DOUBLE_EQ(found->second.value, e.value);
  }
}

TEST_F(ProcessFixture, AFigureThatCannotBeReadLeavesOutOnlyItsSamples) {
  struct Case {
    const char* name;
    void (*spoil)(ProcessCollector::Sources&);
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"no stat file",
       [](ProcessCollector::Sources& s) { s.stat_path += ".missing"; },
       {"process_max_fds", "process_open_fds"}},
      {"no clocks",
       [](ProcessCollector::Sources& s) {
         s.clocks = [] { return std::optional<ClockReading>(); };
       },
       {"process_cpu_seconds_total", "process_max_fds", "process_open_fds",
        "process_resident_memory_bytes", "process_virtual_memory_bytes"}},
      {"no descriptor directory",
       [](ProcessCollector::Sources& s) { s.fd_dir += ".missing"; },
       {"process_cpu_seconds_total", "process_max_fds", "process_resident_memory_bytes",
        "process_start_time_seconds", "process_virtual_memory_bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessCollector::Sources sources = FixtureSources();
    c.spoil(sources);
    std::vector<std::string> names;
    for (const auto& [name, collected] : CollectByName(ProcessCollector(sources))) {
      names.push_back(name);
    }
    EXPECT_EQ(names, c.left);
  }
}

TEST_F(ProcessFixture, AStatLineThatDoesNotParseGivesNoStatFigures) {
  dir_.Write("stat", "4242 (fathomly) S 1 2 3\n");
  const auto collected = CollectByName(ProcessCollector(FixtureSources()));
  EXPECT_FALSE(collected.contains("process_cpu_seconds_total"));
  EXPECT_FALSE(collected.contains("process_start_time_seconds"));
  EXPECT_TRUE(collected.contains("process_open_fds"));
}

// The start time is worked out once, when the collector is made: a clock
// stepped afterwards (or the stat file gone) leaves it as it was, while the
// figures read on every scrape follow the file.
TEST_F(ProcessFixture, TheStartTimeIsWorkedOutOnceFromTheClocks) {
  const ProcessCollector collector(FixtureSources());
  clocks_ = ClockReading{.realtime_seconds = 1800000000, .since_boot_seconds = 5000};
  dir_.Write("stat",
             "4242 (fathomly) S 1 4242 4242 0 -1 4194304 100 0 0 0 500 0 0 0 20 0 9 0 "
             "99999 123456789 2048 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n");
  auto collected = CollectByName(collector);
  EXPECT_DOUBLE_EQ(collected.at("process_start_time_seconds").value, 1700000043.21);
  EXPECT_DOUBLE_EQ(collected.at("process_cpu_seconds_total").value, 5);

  dir_.Write("stat", "");
  collected = CollectByName(collector);
  EXPECT_DOUBLE_EQ(collected.at("process_start_time_seconds").value, 1700000043.21);
  EXPECT_FALSE(collected.contains("process_cpu_seconds_total"));
}

TEST(ProcessCollector, FiguresOfThisProcessAreSane) {
  const auto collected = CollectByName(ProcessCollector());
  ASSERT_EQ(collected.size(), 6u);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GE(collected.at("process_cpu_seconds_total").value, 0);
  if (testing::ProcStatReportsMemory()) {
    EXPECT_GT(collected.at("process_resident_memory_bytes").value, 0);
  }
  EXPECT_GE(collected.at("process_virtual_memory_bytes").value,
            collected.at("process_resident_memory_bytes").value);
  EXPECT_GE(collected.at("process_open_fds").value, 3);
  EXPECT_GE(collected.at("process_max_fds").value, collected.at("process_open_fds").value);
  // This test program started a moment ago, to within a clock tick.
  EXPECT_LE(collected.at("process_start_time_seconds").value, now + 0.1);
  EXPECT_GT(collected.at("process_start_time_seconds").value, now - 3600);
}

}  // namespace
}  // namespace fathomly::metrics
