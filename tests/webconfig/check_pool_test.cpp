// The pool of password check threads: jobs run off the caller's thread, at
// most the given number wait, and the rest are turned away at once.

#include "webconfig/check_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace fathomly::webconfig {
namespace {

using namespace std::chrono_literals;

// Holds jobs at known points with promises and shared futures, so that what a CheckPool does with
// them does not hang on thread timing. NewPool turns a failed CheckPool::New into a recorded
// failure and a null pointer, so every test asserts on the pool before using it. WaitUntilTaken
// separates the job that occupies a worker from those meant to queue behind it.
std::unique_ptr<CheckPool> NewPool(int workers, std::size_t max_waiting) {
  auto pool = CheckPool::New(workers, max_waiting);
  EXPECT_TRUE(pool) << pool.error().message;
  return pool ? std::move(pool.value()) : nullptr;
}

// Blocks until every worker of pool has taken its job.
void WaitUntilTaken(const CheckPool& pool) {
  while (pool.waiting() != 0) std::this_thread::sleep_for(1ms);
}

TEST(CheckPool, RunsJobsOnItsOwnThreads) {
  auto pool = NewPool(2, 4);
  ASSERT_NE(pool, nullptr);
  std::promise<std::thread::id> ran_on;
  ASSERT_TRUE(pool->TryRun([&ran_on] { ran_on.set_value(std::this_thread::get_id()); }));
  std::future<std::thread::id> id = ran_on.get_future();
  ASSERT_EQ(id.wait_for(10s), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
}

TEST(CheckPool, TurnsAJobAwayWhenTheQueueIsFullAndRunsEveryOneItTook) {
  auto pool = NewPool(1, 2);
  ASSERT_NE(pool, nullptr);
  std::promise<void> gate;
  // Shared, because three runs of job wait on the one gate.
  const std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> ran = 0;
  std::promise<void> all_ran;
  auto job = [&, open] {
    open.wait();
    if (++ran == 3) all_ran.set_value();
  };
  ASSERT_TRUE(pool->TryRun(job));
  // The worker must hold the first job before the next two go in: still queued, it would fill one
  // of the two places and the third TryRun would be refused.
  WaitUntilTaken(*pool);
  EXPECT_TRUE(pool->TryRun(job));
  EXPECT_TRUE(pool->TryRun(job));
  bool turned_away_ran = false;
  EXPECT_FALSE(pool->TryRun([&] { turned_away_ran = true; }));
  EXPECT_EQ(pool->waiting(), 2u);
  gate.set_value();
  ASSERT_EQ(all_ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ran, 3);
  EXPECT_FALSE(turned_away_ran);
  // Room again once the queue has drained.
  EXPECT_TRUE(pool->TryRun([] {}));
}

TEST(CheckPool, GoesAwayOnlyAfterTheRunningJob) {
  std::promise<void> gate;
  const std::shared_future<void> open = gate.get_future().share();
  std::atomic<bool> finished = false;
  auto pool = NewPool(1, 4);
  ASSERT_NE(pool, nullptr);
  ASSERT_TRUE(pool->TryRun([&, open] {
    open.wait();
    finished = true;
  }));
  WaitUntilTaken(*pool);
  // Opens the gate while reset() below is under way. A pool that went away without waiting would
  // leave finished false.
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    gate.set_value();
  });
  pool.reset();
  EXPECT_TRUE(finished);
  release.join();
}

TEST(CheckPool, AJobThatThrowsLeavesItsWorkerRunning) {
  auto pool = NewPool(1, 4);
  ASSERT_NE(pool, nullptr);
  ASSERT_TRUE(pool->TryRun([] { throw std::runtime_error("job"); }));
  std::promise<void> ran;
  // The pool has one worker, so this job can run only if that worker outlived the exception.
  ASSERT_TRUE(pool->TryRun([&ran] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace fathomly::webconfig
