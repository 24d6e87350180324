#include "metrics/process_collector.h"

#include <sys/resource.h>
#include <unistd.h>

#include <array>

#include "metrics/process_stat.h"
#include "utils/capped_file.h"

namespace fathomly::metrics {
namespace {

// A /proc/<pid>/stat line is a few hundred bytes: the command name is at
// most 16 bytes and every other field a number.
constexpr std::size_t kStatBufferBytes = 1024;

// /proc/stat grows with the number of CPUs and interrupts: a few KiB on a
// small machine, some hundreds of KiB on the largest. 4 MiB is far above
// that and still small enough to hold for a moment at start-up.
constexpr std::size_t kMaxSystemStatBytes = 4 * 1024 * 1024;

prom::DescPtr ProcessDesc(const char* name, const char* help) {
  return prom::NewDesc(prom::BuildFQName("process", "", name), help, {});
}

double SysconfOr(double given, int name) {
  if (given > 0) return given;
  const long value = ::sysconf(name);
  return value > 0 ? static_cast<double>(value) : 0;
}

std::optional<double> ReadBootTime(const std::string& path) {
  // Read once, at start-up; a file that cannot be read leaves the start time
  // unknown, as one without a boot time does.
  const Result<std::string> text = utils::ReadCappedFile(path, kMaxSystemStatBytes);
  if (!text) return std::nullopt;
  const std::optional<std::uint64_t> boot_time = ParseBootTime(*text);
  if (!boot_time) return std::nullopt;
  return static_cast<double>(*boot_time);
}

}  // namespace

ProcessCollector::ProcessCollector() : ProcessCollector(Sources{}) {}

ProcessCollector::ProcessCollector(Sources sources)
    : sources_{.stat_path = std::move(sources.stat_path),
               .fd_dir = std::move(sources.fd_dir),
               .system_stat_path = std::move(sources.system_stat_path),
               .ticks_per_second = SysconfOr(sources.ticks_per_second, _SC_CLK_TCK),
               .page_size = SysconfOr(sources.page_size, _SC_PAGESIZE)},
      boot_time_seconds_(ReadBootTime(sources_.system_stat_path)),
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
  std::array<char, kStatBufferBytes> buffer;
  const std::optional<std::string_view> line = ReadSmallFile(sources_.stat_path.c_str(), buffer);
  if (!line || sources_.ticks_per_second <= 0) return;
  const std::optional<ProcessStat> stat = ParseProcessStat(*line);
  if (!stat) return;

  const double ticks = sources_.ticks_per_second;
  sink(prom::NewConstMetric(cpu_seconds_, prom::ValueType::kCounter,
                            static_cast<double>(stat->user_ticks + stat->system_ticks) / ticks,
                            {}));
  sink(prom::NewConstMetric(resident_memory_, prom::ValueType::kGauge,
                            static_cast<double>(stat->resident_pages) * sources_.page_size, {}));
  sink(prom::NewConstMetric(virtual_memory_, prom::ValueType::kGauge,
                            static_cast<double>(stat->virtual_bytes), {}));
  if (boot_time_seconds_) {
    sink(prom::NewConstMetric(start_time_, prom::ValueType::kGauge,
                              *boot_time_seconds_ + static_cast<double>(stat->start_ticks) / ticks,
                              {}));
  }
}

}  // namespace fathomly::metrics
