/*
 * Exercises the task runtime: which runtime spawn, spawn_blocking and block_on choose depending on
 * the calling thread, and how a JoinHandle or block_on reports a value, a thrown exception or a
 * cancellation. Runtime::current() called inside a task serves as the probe for where it ran.
 * Abort, a dropped handle, a blocking pool larger than the worker count and an interrupted
 * block_on are each driven through their observable results.
 */
#include "core/task.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace zento::core {
namespace {

using testing::run;

// Reports the runtime of the thread running it, which the tests compare with the global or the
// bridge runtime.
Task<Runtime*> runtime_of_task() { co_return Runtime::current(); }

TEST(Spawn, FromAPlainThreadRunsOnTheGlobalRuntime) {
  EXPECT_EQ(*spawn(runtime_of_task()).wait(), &*GLOBAL_RUNTIME);
}

TEST(Spawn, FromATaskOfTheBridgeRuntimeStaysOnTheBridgeRuntime) {
  auto outer = spawn_on(*BRIDGE_RUNTIME, []() -> Task<Runtime*> {
    // Spawned from a task already on the bridge runtime, so spawn takes the caller's runtime
    // rather than the global one.
    auto inner = spawn(runtime_of_task());
    auto r = co_await inner.join();
    co_return *r;
  }());
  EXPECT_EQ(*outer.wait(), &*BRIDGE_RUNTIME);
}

TEST(Spawn, JoinGivesTheValueOrTheFailure) {
  EXPECT_EQ(*run(spawn([]() -> Task<int> { co_return 7; }()).join()), 7);
  auto failed = spawn([]() -> Task<int> {
    // The exception leaves the body and the join result carries it as Panicked with its what()
    // text; the co_return only makes the lambda a coroutine.
    throw std::runtime_error("boom");
    co_return 0;
  }()).wait();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, JoinError::Kind::Panicked);
  EXPECT_EQ(failed.error().message, "boom");
}

TEST(Spawn, AbortCancelsATaskAtItsSuspensionPoint) {
  std::atomic<bool> reached_end{false};
  auto handle = spawn([](std::atomic<bool>& end) -> Task<void> {
    co_await sleep_for(std::chrono::hours(1));
    end = true;
  }(reached_end));
  // Lets the task start and suspend in the hour-long sleep, so the abort lands at a suspension
  // point.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(handle.is_finished());
  handle.abort();
  auto r = handle.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, JoinError::Kind::Cancelled);
  EXPECT_FALSE(reached_end);
}

TEST(Spawn, AbortRightAfterSpawnNeverRunsTheBody) {
  // Repeated so that an abort racing the task's first run is hit more than once.
  for (int i = 0; i < 100; ++i) {
    std::atomic<bool> ran{false};
    auto handle = spawn([](std::atomic<bool>& r) -> Task<void> {
      co_await sleep_for(std::chrono::hours(1));
      r = true;
    }(ran));
    handle.abort();
    EXPECT_EQ(handle.wait().error().kind, JoinError::Kind::Cancelled);
    EXPECT_FALSE(ran);
  }
}

TEST(Spawn, DroppedHandleDetachesTheTask) {
  std::atomic<bool> done{false};
  { spawn([](std::atomic<bool>& d) -> Task<void> { d = true; co_return; }(done)); }
  EXPECT_TRUE(testing::eventually([&] { return done.load(); }));
}

TEST(SpawnBlocking, RunsOnThePoolOfTheCallersRuntimeAndYieldsTheResult) {
  auto r = run([]() -> Task<std::pair<Runtime*, bool>> {
    // The closure runs on a blocking-pool thread, not a worker thread, yet Runtime::current()
    // still names the caller's runtime.
    auto out = co_await spawn_blocking([] { return std::pair{Runtime::current(), Runtime::on_worker_thread()}; });
    co_return *out;
  }());
  EXPECT_EQ(r.first, &*GLOBAL_RUNTIME);
  EXPECT_FALSE(r.second);
}

TEST(SpawnBlocking, AFailingClosureEndsWithSpawnBlockingFailed) {
  auto r = run([]() -> Task<Result<int, JoinError>> {
    co_return co_await spawn_blocking([]() -> int { throw std::logic_error("internal"); });
  }());
  ASSERT_FALSE(r.ok());
  // The logic_error's own text is not passed on; the error carries a fixed message.
  EXPECT_EQ(r.error().message, "spawn_blocking failed");
}

TEST(SpawnBlocking, PoolGrowsBeyondTheWorkerCount) {
  // More simultaneously blocked closures than worker threads: all must run at once.
  const unsigned n = GLOBAL_RUNTIME->worker_count() * 2 + 4;
  // Each closure blocks at the latch until all n have arrived, so the tasks only finish if n pool
  // threads are blocked at the same time.
  std::latch all_inside(n);
  std::vector<JoinHandle<void>> tasks;
  for (unsigned i = 0; i < n; ++i) {
    tasks.push_back(spawn([](std::latch& l) -> Task<void> {
      (void)co_await spawn_blocking([&l] { l.arrive_and_wait(); });
    }(all_inside)));
  }
  for (auto& t : tasks) EXPECT_TRUE(t.wait().ok());
}

TEST(BlockOn, FromAPlainThreadUsesTheGlobalRuntime) {
  auto r = block_on(runtime_of_task());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, &*GLOBAL_RUNTIME);
}

TEST(BlockOn, FromABlockingPoolThreadCompletesOnThatRuntime) {
  auto outer = spawn_on(*BRIDGE_RUNTIME, []() -> Task<Runtime*> {
    // block_on runs on a blocking-pool thread of the bridge runtime; the double dereference
    // unwraps the spawn_blocking result and then block_on's result.
    auto inner = co_await spawn_blocking([] { return block_on(runtime_of_task()); });
    co_return **inner;
  }());
  EXPECT_EQ(*outer.wait(), &*BRIDGE_RUNTIME);
}

TEST(BlockOn, OnAWorkerThreadFailsInsteadOfDeadlocking) {
  auto r = run([]() -> Task<JoinError::Kind> {
    auto inner = block_on(runtime_of_task());
    co_return inner.ok() ? JoinError::Kind::Cancelled : inner.error().kind;
  }());
  EXPECT_EQ(r, JoinError::Kind::WorkerThread);
}

TEST(BlockOn, AnInterruptedWaitAbortsTheTaskAndReturnsAtOnce) {
  std::latch ended(1);
  // Held by the task's frame, so it is released when the frame goes, started or not.
  std::shared_ptr<void> frame_alive(nullptr, [&](void*) { ended.count_down(); });
  int asked = 0;
  auto r = block_on(
      [](std::shared_ptr<void>) -> Task<int> {
        co_await sleep_for(std::chrono::hours(1));
        co_return 1;
      }(std::move(frame_alive)),
      std::chrono::milliseconds(1), [&] { return ++asked == 3; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, JoinError::Kind::Cancelled);
  EXPECT_EQ(asked, 3);
  ended.wait();  // the hour-long task was cancelled, not waited for
}

}  // namespace
}  // namespace zento::core
