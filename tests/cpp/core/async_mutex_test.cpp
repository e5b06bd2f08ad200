/*
 * Tests for AsyncMutex, a lock that coroutine tasks await and that guards a value reached through
 * its guard. Queued lockers are served in the order they arrived. A waiter aborted while queued
 * gives up its place without taking the lock. Sixteen tasks taking it in turn never overlap. Each
 * test holds or contends the lock from spawned tasks and checks the guarded value once they
 * finish.
 */
#include "core/async_mutex.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <atomic>

namespace zento::core {
namespace {

using testing::eventually;
using testing::run;

TEST(AsyncMutex, ServesContendingLockersInArrivalOrder) {
  AsyncMutex<std::vector<int>> mutex;
  // The lock is free at this point, so try_lock yields a guard; holding it makes every locker
  // below queue.
  auto first = *mutex.try_lock();  // hold it while the others queue up
  std::vector<JoinHandle<void>> lockers;
  std::atomic<int> started{0};
  for (int i = 0; i < 20; ++i) {
    lockers.push_back(spawn([](AsyncMutex<std::vector<int>> m, int id, std::atomic<int>& s) -> Task<void> {
      ++s;
      auto guard = co_await m.lock();
      guard->push_back(id);
      co_await sleep_for(std::chrono::microseconds(200));  // held across a suspension
    }(mutex, i, started)));
    // Each locker must be queued before the next one starts, so arrival order is known.
    ASSERT_TRUE(eventually([&] { return started == i + 1; }));
    // The counter rises before the locker reaches its co_await on lock, so this pause gives it
    // time to enter the queue before the next one starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  { auto release = std::move(first); }
  for (auto& h : lockers) EXPECT_TRUE(h.wait().ok());
  auto guard = run(mutex.lock());
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(*guard, expected);
}

TEST(AsyncMutex, AbortedWaiterLeavesTheQueueWithoutTakingTheLock) {
  AsyncMutex<int> mutex(0);
  auto held = *mutex.try_lock();
  auto waiter = spawn([](AsyncMutex<int> m) -> Task<void> {
    auto g = co_await m.lock();
    *g = 1;
  }(mutex));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  waiter.abort();
  auto r = waiter.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, JoinError::Kind::Cancelled);
  { auto release = std::move(held); }
  auto again = mutex.try_lock();
  ASSERT_TRUE(again.has_value());
  // The aborted waiter never wrote 1, so the guarded value is still 0.
  EXPECT_EQ(**again, 0);
}

TEST(AsyncMutex, ExcludesUnderHeavyContention) {
  AsyncMutex<int> mutex(0);
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<JoinHandle<void>> tasks;
  for (int i = 0; i < 16; ++i) {
    tasks.push_back(spawn([](AsyncMutex<int> m, std::atomic<int>& in, std::atomic<bool>& ov) -> Task<void> {
      for (int k = 0; k < 200; ++k) {
        auto g = co_await m.lock();
        // A nonzero result from fetch_add means another task was inside the guarded section at the
        // same moment.
        if (in.fetch_add(1) != 0) ov = true;
        ++*g;
        in.fetch_sub(1);
      }
    }(mutex, inside, overlap)));
  }
  for (auto& t : tasks) EXPECT_TRUE(t.wait().ok());
  EXPECT_FALSE(overlap);
  EXPECT_EQ(**mutex.try_lock(), 16 * 200);
}

}  // namespace
}  // namespace zento::core
