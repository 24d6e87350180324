/*
 * Runs queued jobs on a fixed set of threads. TryRun appends a job under the mutex and wakes one
 * worker; Work takes jobs from the front and runs them with the mutex released, so a long job
 * blocks neither TryRun nor the other workers. The destructor sets stopping_ under that mutex,
 * then wakes and joins every thread.
 */
#include "webconfig/check_pool.h"

#include <system_error>
#include <utility>

namespace fathomly::webconfig {

Result<std::unique_ptr<CheckPool>> CheckPool::New(int workers, std::size_t max_waiting) {
  std::unique_ptr<CheckPool> pool(new CheckPool(max_waiting));
  try {
    // If a later thread fails to start, returning the error destroys pool, and its destructor
    // joins the workers already running.
    for (int i = 0; i < workers; ++i)
      pool->workers_.emplace_back([raw = pool.get()] { raw->Work(); });
  } catch (const std::system_error& error) {
    return Error{std::string("starting the password check threads: ") + error.what()};
  }
  return pool;
}

CheckPool::~CheckPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool CheckPool::TryRun(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ || waiting_.size() >= max_waiting_) return false;
    waiting_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

std::size_t CheckPool::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiting_.size();
}

void CheckPool::Work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job answers for its own failures; one that throws anyway must not
      // take the worker, or the process, with it.
    }
  }
}

}  // namespace fathomly::webconfig
