#include "core/blocking_pool.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace zento::core {
namespace {

using namespace std::chrono_literals;

// A pool lives as long as the process, like the runtime that owns it: its threads are detached and
// may still be on their way out when it would be destroyed.
BlockingPool& lasting_pool(std::size_t max_threads, std::chrono::milliseconds keep_alive) {
  return *new BlockingPool("the test pool", max_threads, keep_alive, [] {});
}

// With no keep-alive, idle threads leave as soon as they wait, so submitters keep meeting threads
// that are leaving: a thread taken off the idle list as its wait times out must still run the job
// it was handed. A lost hand-off leaves a job unrun and the latch waiting.
TEST(BlockingPool, EveryJobRunsOnceWhileIdleThreadsComeAndGo) {
  constexpr int kSubmitters = 4;
  constexpr int kJobsEach = 5'000;
  BlockingPool& pool = lasting_pool(3, 0ms);
  std::atomic<int> ran{0};
  std::latch done(kSubmitters * kJobsEach);
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&] {
      for (int j = 0; j < kJobsEach; ++j) {
        ASSERT_TRUE(pool.submit([&] {
                          ran.fetch_add(1);
                          done.count_down();
                        })
                        .ok());
      }
    });
  }
  for (auto& submitter : submitters) submitter.join();
  done.wait();
  EXPECT_EQ(ran.load(), kSubmitters * kJobsEach);
  EXPECT_LE(pool.thread_count(), 3u);
  while (pool.thread_count() > 0) std::this_thread::yield();  // every idle thread leaves
}

// Jobs beyond the maximum of threads wait for a busy thread rather than for a new one.
TEST(BlockingPool, JobsBeyondTheMaximumWaitForABusyThread) {
  BlockingPool& pool = lasting_pool(2, 1min);
  // Shared with the jobs, which may still be leaving a latch's wait when the test ends.
  struct Latches {
    std::latch started{2}, release{1}, last{1};
  };
  const auto latches = std::make_shared<Latches>();
  for (int j = 0; j < 2; ++j) {
    ASSERT_TRUE(pool.submit([latches] {
                      latches->started.count_down();
                      latches->release.wait();
                    })
                    .ok());
  }
  latches->started.wait();
  ASSERT_TRUE(pool.submit([latches] { latches->last.count_down(); }).ok());
  EXPECT_EQ(pool.thread_count(), 2u);
  latches->release.count_down();
  latches->last.wait();
  EXPECT_EQ(pool.thread_count(), 2u);
}

// A keep-alive set later reaches the threads that already wait with the old one: with zero they
// leave at once instead of staying their minute, and a new job starts a new thread.
TEST(BlockingPool, ANewKeepAliveReachesTheIdleThreads) {
  BlockingPool& pool = lasting_pool(2, 1min);
  std::latch ran(1);
  ASSERT_TRUE(pool.submit([&] { ran.count_down(); }).ok());
  ran.wait();
  ASSERT_EQ(pool.thread_count(), 1u);
  pool.set_keep_alive(0ms);
  ASSERT_TRUE(testing::eventually([&] { return pool.thread_count() == 0; }));
  pool.set_keep_alive(1min);
  std::latch ran_again(1);
  ASSERT_TRUE(pool.submit([&] { ran_again.count_down(); }).ok());
  ran_again.wait();
  EXPECT_EQ(pool.thread_count(), 1u);
}

}  // namespace
}  // namespace zento::core
