#include "http/thread_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace fathomly::http {
namespace {

using namespace std::chrono_literals;

// Polls `condition` for up to ten seconds: long enough for a loaded machine,
// and a hang fails the test rather than the whole run.
bool Eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Records on which threads jobs ran.
class ThreadLog {
 public:
  std::function<void()> Job() {
    return [this] {
      const std::lock_guard lock(mutex_);
      ids_.insert(std::this_thread::get_id());
      ++runs_;
    };
  }
  int runs() const {
    const std::lock_guard lock(mutex_);
    return runs_;
  }
  std::size_t threads() const {
    const std::lock_guard lock(mutex_);
    return ids_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::thread::id> ids_;
  int runs_ = 0;
};

TEST(ThreadCacheTest, JobsOneAfterAnotherShareOneThread) {
  ThreadCache cache(1min, 8);
  ThreadLog log;
  for (int i = 1; i <= 5; ++i) {
    cache.Run(log.Job());
    ASSERT_TRUE(Eventually([&] { return log.runs() == i && cache.idle_threads() == 1; }));
  }
  EXPECT_EQ(log.threads(), 1u);
  EXPECT_EQ(log.runs(), 5);
}

// The job's hand-over step ("then") runs with the thread already counted
// as waiting: a job that arrives meanwhile, as a scraper's next request does
// once it has the answer, is queued for this thread instead of starting one.
TEST(ThreadCacheTest, JobArrivingDuringTheHandOverTakesTheSameThread) {
  ThreadCache cache(1min, 8);
  ThreadLog log;
  std::promise<void> handing_over;
  std::promise<void> next_job_submitted;
  cache.Run(log.Job(), [&] {
    handing_over.set_value();
    next_job_submitted.get_future().wait();
  });
  handing_over.get_future().wait();
  EXPECT_EQ(cache.idle_threads(), 1);
  cache.Run(log.Job());
  next_job_submitted.set_value();
  ASSERT_TRUE(Eventually([&] { return log.runs() == 2 && cache.idle_threads() == 1; }));
  EXPECT_EQ(log.threads(), 1u);
}

// Runs `count` jobs that each wait until all of them have started: that can
// only end if they run side by side, never if one waited for another.
// Returns once all have started; false if some never saw the others.
bool RunSideBySide(ThreadCache& cache, int count, ThreadLog& log) {
  struct Latch {
    std::mutex mutex;
    std::condition_variable all_started;
    int started = 0;
    int timed_out = 0;
    int finished = 0;
  };
  auto latch = std::make_shared<Latch>();
  for (int i = 0; i < count; ++i) {
    cache.Run([latch, count, job = log.Job()] {
      job();
      std::unique_lock lock(latch->mutex);
      ++latch->started;
      latch->all_started.notify_all();
      if (!latch->all_started.wait_for(lock, 10s, [&] { return latch->started == count; })) {
        ++latch->timed_out;
      }
      ++latch->finished;
      latch->all_started.notify_all();
    });
  }
  std::unique_lock lock(latch->mutex);
  latch->all_started.wait_for(lock, 20s, [&] { return latch->finished == count; });
  return latch->finished == count && latch->timed_out == 0;
}

TEST(ThreadCacheTest, JobsAtTheSameTimeEachGetAThread) {
  constexpr int kJobs = 8;
  ThreadCache cache(1min, kJobs);
  ThreadLog log;
  ASSERT_TRUE(RunSideBySide(cache, kJobs, log));
  ASSERT_TRUE(Eventually([&] { return cache.idle_threads() == kJobs; }));
  EXPECT_EQ(log.threads(), static_cast<std::size_t>(kJobs));

  // Now all eight wait; the next eight jobs start no new thread.
  for (int i = 0; i < kJobs; ++i) cache.Run(log.Job());
  ASSERT_TRUE(Eventually([&] { return log.runs() == 2 * kJobs; }));
  EXPECT_EQ(log.threads(), static_cast<std::size_t>(kJobs));
}

TEST(ThreadCacheTest, ABurstLeavesAtMostTheMostIdleThreadsWaiting) {
  ThreadCache cache(1min, 2);
  ThreadLog log;
  ASSERT_TRUE(RunSideBySide(cache, 6, log));
  ASSERT_TRUE(Eventually([&] { return cache.idle_threads() == 2; }));
  EXPECT_EQ(log.threads(), 6u);
  // The two that stayed take the next two jobs side by side.
  ASSERT_TRUE(RunSideBySide(cache, 2, log));
  EXPECT_EQ(log.threads(), 6u);
}

TEST(ThreadCacheTest, AnIdleThreadEndsAfterTheKeepTime) {
  ThreadCache cache(20ms, 8);
  ThreadLog log;
  cache.Run(log.Job());
  ASSERT_TRUE(Eventually([&] { return log.runs() == 1; }));
  EXPECT_TRUE(Eventually([&] { return cache.idle_threads() == 0; }));
  // A job after that gets a new thread and still runs.
  cache.Run(log.Job());
  EXPECT_TRUE(Eventually([&] { return log.runs() == 2; }));
}

TEST(ThreadCacheTest, ThreadsOutliveTheCacheSafely) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  bool finished = false;
  {
    ThreadCache cache(1min, 8);
    cache.Run([&] {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return release; });
      finished = true;
      released.notify_all();
    });
  }  // the cache is gone while its thread still runs the job
  std::unique_lock lock(mutex);
  release = true;
  released.notify_all();
  EXPECT_TRUE(released.wait_for(lock, 10s, [&] { return finished; }));
}

}  // namespace
}  // namespace fathomly::http
