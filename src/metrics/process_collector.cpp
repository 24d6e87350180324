#include "metrics/process_collector.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "metrics/process_stat.h"

namespace fathomly::metrics {
namespace {

// A /proc/<pid>/stat line is a few hundred bytes: the command name is at
// most 16 bytes and every other field a number.
constexpr std::size_t kStatBufferBytes = 1024;

prom::DescPtr ProcessDesc(const char* name, const char* help) {
  return prom::NewDesc(prom::BuildFQName("process", "", name), help, {});
}

double SysconfOr(double given, int name) {
  if (given > 0) return given;
  const long value = ::sysconf(name);
  return value > 0 ? static_cast<double>(value) : 0;
}

std::optional<double> SecondsOf(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return std::nullopt;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<ProcessStat> ReadProcessStat(const std::string& path) {
  std::array<char, kStatBufferBytes> buffer;
  const std::optional<std::string_view> line = ReadSmallFile(path.c_str(), buffer);
  if (!line) return std::nullopt;
  return ParseProcessStat(*line);
}

// The process's start in seconds since the epoch: the real time now less the
// time it has run, which is the time since boot less its start after boot.
// Unknown when the stat file or a clock cannot be read.
std::optional<double> StartTimeSeconds(const ProcessCollector::Sources& sources) {
  if (sources.ticks_per_second <= 0) return std::nullopt;
  const std::optional<ProcessStat> stat = ReadProcessStat(sources.stat_path);
  if (!stat) return std::nullopt;
  const std::optional<ClockReading> clocks = sources.clocks();
  if (!clocks) return std::nullopt;
  const double started_after_boot =
      static_cast<double>(stat->start_ticks) / sources.ticks_per_second;
  return clocks->realtime_seconds - (clocks->since_boot_seconds - started_after_boot);
}

}  // namespace

std::optional<ClockReading> ReadClocks() {
  // Read back to back: the microseconds between the two readings are far
  // below a clock tick, the start's own resolution.
  const std::optional<double> realtime = SecondsOf(CLOCK_REALTIME);
  const std::optional<double> since_boot = SecondsOf(CLOCK_BOOTTIME);
  if (!realtime || !since_boot) return std::nullopt;
  return ClockReading{.realtime_seconds = *realtime, .since_boot_seconds = *since_boot};
}

ProcessCollector::ProcessCollector() : ProcessCollector(Sources{}) {}

ProcessCollector::ProcessCollector(Sources sources)
    : sources_{.stat_path = std::move(sources.stat_path),
               .fd_dir = std::move(sources.fd_dir),
               .ticks_per_second = SysconfOr(sources.ticks_per_second, _SC_CLK_TCK),
               .page_size = SysconfOr(sources.page_size, _SC_PAGESIZE),
               .clocks = std::move(sources.clocks)},
      start_time_seconds_(StartTimeSeconds(sources_)),
      cpu_seconds_(
          ProcessDesc("cpu_seconds_total", "Total user and system CPU time spent in seconds.")),
      resident_memory_(ProcessDesc("resident_memory_bytes", "Resident memory size in bytes.")),
      virtual_memory_(ProcessDesc("virtual_memory_bytes", "Virtual memory size in bytes.")),
      open_fds_(ProcessDesc("open_fds", "Number of open file descriptors.")),
      max_fds_(ProcessDesc("max_fds", "Maximum number of open file descriptors.")),
      start_time_(ProcessDesc("start_time_seconds",
                              "Start time of the process since unix epoch in seconds.")) {}

void ProcessCollector::Describe(const prom::DescSink& sink) const {
  for (const prom::DescPtr& desc :
       {cpu_seconds_, resident_memory_, virtual_memory_, open_fds_, max_fds_, start_time_}) {
    sink(desc);
  }
}

void ProcessCollector::Collect(const prom::MetricSink& sink) const {
  CollectStat(sink);
  if (start_time_seconds_) {
    sink(prom::NewConstMetric(start_time_, prom::ValueType::kGauge, *start_time_seconds_, {}));
  }
  if (const auto open = CountDirectoryEntries(sources_.fd_dir.c_str())) {
    sink(prom::NewConstMetric(open_fds_, prom::ValueType::kGauge, static_cast<double>(*open), {}));
  }
  // The soft limit is the one that refuses the next open.
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    sink(prom::NewConstMetric(max_fds_, prom::ValueType::kGauge,
                              static_cast<double>(limit.rlim_cur), {}));
  }
}

void ProcessCollector::CollectStat(const prom::MetricSink& sink) const {
  if (sources_.ticks_per_second <= 0) return;
  const std::optional<ProcessStat> stat = ReadProcessStat(sources_.stat_path);
  if (!stat) return;

  const double ticks = sources_.ticks_per_second;
  sink(prom::NewConstMetric(cpu_seconds_, prom::ValueType::kCounter,
                            static_cast<double>(stat->user_ticks + stat->system_ticks) / ticks,
                            {}));
  sink(prom::NewConstMetric(resident_memory_, prom::ValueType::kGauge,
                            static_cast<double>(stat->resident_pages) * sources_.page_size, {}));
  sink(prom::NewConstMetric(virtual_memory_, prom::ValueType::kGauge,
                            static_cast<double>(stat->virtual_bytes), {}));
}

}  // namespace fathomly::metrics
