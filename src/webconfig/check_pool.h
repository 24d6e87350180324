#pragma once
// The threads that run password checks, away from the server's I/O threads:
// a few workers and a bounded queue. A check that finds the queue full is
// not queued, so that its request can be refused at once instead of waiting
// behind a flood of wrong passwords.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/result.h"

namespace fathomly::webconfig {

class CheckPool {
 public:
  // bcrypt is nothing but CPU work: two workers keep two cores busy at
  // most, and more would only take turns on them with the I/O threads.
  static constexpr int kWorkers = 2;
  // Checks that may wait for a worker. At cost 10 (about 60 ms a check) the
  // last of 16 waits about half a second: a scraper's first login gets
  // through a short burst of wrong passwords, and a flood costs no more
  // than 16 requests' memory.
  static constexpr std::size_t kMaxWaiting = 16;

  // Starts the workers; fails when a thread cannot be started.
  static Result<std::unique_ptr<CheckPool>> New(int workers = kWorkers,
                                                std::size_t max_waiting = kMaxWaiting);
  CheckPool(const CheckPool&) = delete;
  CheckPool& operator=(const CheckPool&) = delete;
  // Waits for the running jobs; those still waiting are dropped uncalled.
  ~CheckPool();

  // Queues job for the next free worker. False, with job dropped uncalled,
  // when max_waiting jobs wait already. From any thread.
  bool TryRun(std::function<void()> job);

  // Jobs queued and not yet taken by a worker.
  std::size_t waiting() const;

 private:
  explicit CheckPool(std::size_t max_waiting) : max_waiting_(max_waiting) {}
  void Work();

  const std::size_t max_waiting_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> waiting_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace fathomly::webconfig
