#include "http/thread_cache.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace fathomly::http {

struct ThreadCache::Shared {
  Shared(std::chrono::milliseconds keep, int most_idle) : keep_idle(keep), max_idle(most_idle) {}

  struct Job {
    std::function<void()> run;
    std::function<void()> then;
  };

  const std::chrono::milliseconds keep_idle;
  const int max_idle;
  mutable std::mutex mutex;
  std::condition_variable job_waiting;
  std::deque<Job> jobs;  // handed over, not yet taken
  int idle = 0;          // threads waiting for a job, or about to
};

void ThreadCache::Work(const std::shared_ptr<Shared>& shared, std::function<void()> job,
                       std::function<void()> then) {
  for (;;) {
    job();
    job = nullptr;  // drop what the job captured before waiting
    std::unique_lock lock(shared->mutex);
    // After a burst, enough threads wait already: this one ends now rather
    // than hold its stack and arena for the keep time.
    const bool end = shared->idle - static_cast<int>(shared->jobs.size()) >= shared->max_idle;
    if (!end) ++shared->idle;
    lock.unlock();
    if (then) then();
    then = nullptr;
    if (end) return;
    lock.lock();
    const bool got_job = shared->job_waiting.wait_for(lock, shared->keep_idle,
                                                      [&] { return !shared->jobs.empty(); });
    --shared->idle;
    if (!got_job) return;
    job = std::move(shared->jobs.front().run);
    then = std::move(shared->jobs.front().then);
    shared->jobs.pop_front();
  }
}

ThreadCache::ThreadCache(std::chrono::milliseconds keep_idle, int max_idle)
    : shared_(std::make_shared<Shared>(keep_idle, max_idle)) {}

void ThreadCache::Run(std::function<void()> job, std::function<void()> then) {
  {
    const std::lock_guard lock(shared_->mutex);
    // Each waiting thread takes one job; queue only what they can take.
    if (static_cast<int>(shared_->jobs.size()) < shared_->idle) {
      shared_->jobs.push_back({std::move(job), std::move(then)});
      shared_->job_waiting.notify_one();
      return;
    }
  }
  std::thread(Work, shared_, std::move(job), std::move(then)).detach();
}

int ThreadCache::idle_threads() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->idle - static_cast<int>(shared_->jobs.size());
}

}  // namespace fathomly::http
