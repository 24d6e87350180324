#pragma once
// The standard process metrics every Prometheus client library serves, with
// the same names, types and help texts: CPU time, memory, descriptors and
// start time, read from /proc on every scrape.
//
// Only /proc/self is read: the systemd unit mounts /proc with
// ProcSubset=pid, which hides /proc/stat and so its boot time. The start
// time comes from the clocks instead (see ClockReading).

#include <functional>
#include <optional>
#include <string>

#include "prom/collector.h"

namespace fathomly::metrics {

// The real-time clock and the time since boot, read together. The kernel
// gives a process's start as clock ticks after boot, on the clock that
// CLOCK_BOOTTIME reads (it counts time suspended too), so the start in real
// time is realtime - (since_boot - start): no boot time needed.
struct ClockReading {
  double realtime_seconds = 0;    // CLOCK_REALTIME, seconds since the epoch
  double since_boot_seconds = 0;  // CLOCK_BOOTTIME
};

// Both clocks now; nullopt when either cannot be read.
std::optional<ClockReading> ReadClocks();

class ProcessCollector final : public prom::Collector {
 public:
  // Where the figures come from. The defaults describe this process; tests
  // point the paths at files of their own and give clocks of their own.
  struct Sources {
    std::string stat_path = "/proc/self/stat";
    std::string fd_dir = "/proc/self/fd";
    double ticks_per_second = 0;  // 0: sysconf(_SC_CLK_TCK)
    double page_size = 0;         // 0: sysconf(_SC_PAGESIZE)
    std::function<std::optional<ClockReading>()> clocks = &ReadClocks;
  };

  // Both work out the start time once, from the clocks and the stat file of
  // that moment: a clock stepped later leaves it as it was, as a start time
  // should be.
  ProcessCollector();  // this process
  explicit ProcessCollector(Sources sources);

  void Describe(const prom::DescSink& sink) const override;
  // A figure that cannot be read leaves out its sample; the scrape goes on.
  // Keeps no state of its own: overlapping scrapes each read /proc afresh.
  void Collect(const prom::MetricSink& sink) const override;

 private:
  void CollectStat(const prom::MetricSink& sink) const;

  const Sources sources_;
  const std::optional<double> start_time_seconds_;

  const prom::DescPtr cpu_seconds_;
  const prom::DescPtr resident_memory_;
  const prom::DescPtr virtual_memory_;
  const prom::DescPtr open_fds_;
  const prom::DescPtr max_fds_;
  const prom::DescPtr start_time_;
};

}  // namespace fathomly::metrics
