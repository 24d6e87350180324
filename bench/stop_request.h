#pragma once
// Ctrl-C or SIGTERM asks a benchmark tool to stop: its loops look at
// StopRequested() and end, so that it still closes its sockets and reports.

#include <atomic>
#include <csignal>

namespace fathomly::bench {

inline std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

inline bool StopRequested() { return stop_requested; }

inline void RequestStopOnSignals() {
  const auto request_stop = [](int) { stop_requested = true; };
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
}

}  // namespace fathomly::bench
