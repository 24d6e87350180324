#pragma once
// The standard process metrics every Prometheus client library serves, with
// the same names, types and help texts: CPU time, memory, descriptors and
// start time, read from /proc on every scrape.

#include <optional>
#include <string>

#include "prom/collector.h"

namespace fathomly::metrics {

class ProcessCollector final : public prom::Collector {
 public:
  // Where the figures come from. The defaults describe this process; tests
  // point the paths at files of their own.
  struct Sources {
    std::string stat_path = "/proc/self/stat";
    std::string fd_dir = "/proc/self/fd";
    std::string system_stat_path = "/proc/stat";  // for the boot time
    double ticks_per_second = 0;                  // 0: sysconf(_SC_CLK_TCK)
    double page_size = 0;                         // 0: sysconf(_SC_PAGESIZE)
  };

  // Both read the boot time once: it does not change while the system runs.
  ProcessCollector();  // this process
  explicit ProcessCollector(Sources sources);

  void Describe(const prom::DescSink& sink) const override;
  // A figure that cannot be read leaves out its sample; the scrape goes on.
  // Keeps no state of its own: overlapping scrapes each read /proc afresh.
  void Collect(const prom::MetricSink& sink) const override;

 private:
  void CollectStat(const prom::MetricSink& sink) const;

  const Sources sources_;
  const std::optional<double> boot_time_seconds_;

  const prom::DescPtr cpu_seconds_;
  const prom::DescPtr resident_memory_;
  const prom::DescPtr virtual_memory_;
  const prom::DescPtr open_fds_;
  const prom::DescPtr max_fds_;
  const prom::DescPtr start_time_;
};

}  // namespace fathomly::metrics
