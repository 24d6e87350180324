#pragma once
// The threads a client's calls run on when several are made at once: at most
// a fixed number, started when first needed and kept for the client's life,
// so that a scrape starts no thread and the calls in flight, and with them
// the connections open, never exceed that number.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fathomly::https {

class CallWorkers {
 public:
  explicit CallWorkers(std::size_t max_threads);
  // Waits for the jobs handed over to end.
  ~CallWorkers();
  CallWorkers(const CallWorkers&) = delete;
  CallWorkers& operator=(const CallWorkers&) = delete;

  // Runs job on one of the threads, in the order jobs are handed over; it
  // waits in line while every thread is busy. Throws std::system_error when
  // a thread is needed and none can be started.
  void Post(std::function<void()> job);

 private:
  void Work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  std::size_t idle_ = 0;                    // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;        // guarded by mutex_
};

}  // namespace fathomly::https
