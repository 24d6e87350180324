#pragma once
// Runs jobs on threads of their own, without starting a new thread for every
// job: a thread whose job is done waits a while for the next one before it
// ends. There is no limit on how many jobs run at once; a job that finds no
// waiting thread gets a new one.
//
// A scrape runs for tens of milliseconds every 15 to 60 seconds. Starting a
// thread for each costs more than the scrape's own work on some machines
// (the clone, the stack's first pages, a malloc arena to warm up), and the
// threads that stay are cheap: a waiting thread holds only its stack.

#include <chrono>
#include <functional>
#include <memory>

namespace fathomly::http {

class ThreadCache {
 public:
  // A thread with nothing to do ends after `keep_idle`; at most `max_idle`
  // threads wait at a time, and one more ends as soon as its job is done.
  ThreadCache(std::chrono::milliseconds keep_idle, int max_idle);
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;

  // Hands the job to a waiting thread, or starts one for it. Throws
  // std::system_error when a thread is needed and none can be started.
  //
  // `then` runs on the same thread right after the job, with the thread
  // already counted as waiting: a job that hands its result over in `then`
  // (a scrape sending its answer) frees its thread for the next job that
  // this result brings about (the scraper's next request), instead of that
  // job finding no thread and starting another.
  void Run(std::function<void()> job, std::function<void()> then = {});

  // Threads that wait for a job right now.
  int idle_threads() const;

 private:
  struct Shared;
  // A thread's life: the first job, then jobs until none comes in time.
  static void Work(const std::shared_ptr<Shared>& shared, std::function<void()> job,
                   std::function<void()> then);

  // Shared with the threads, which outlive the cache if they must: a thread
  // never touches memory that is gone.
  std::shared_ptr<Shared> shared_;
};

}  // namespace fathomly::http
