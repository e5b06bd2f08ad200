#include "core/callback_lane.h"

#include "core/runtime.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace zento::core {
namespace {

using testing::run;

// What each call saw: its number, and whether it ran on a runtime worker thread.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> numbers;
  bool any_on_worker = false;

  void record(int n) {
    std::lock_guard lock(mutex);
    numbers.push_back(n);
    any_on_worker = any_on_worker || Runtime::on_worker_thread();
    changed.notify_all();
  }
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return numbers.size() >= count; });
  }
};

TEST(CallbackLane, CallsRaisedOnAWorkerRunOnTheBlockingPoolInTheOrderRaised) {
  static CallbackLane lane;  // lanes live for the process: queued calls refer to them
  Calls calls;
  run([&]() -> Task<void> {
    EXPECT_TRUE(Runtime::on_worker_thread());
    for (int i = 0; i < 200; ++i) lane.run([&calls, i] { calls.record(i); });
    co_return;
  }());
  calls.wait_for(200);
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(calls.numbers, expected);
  EXPECT_FALSE(calls.any_on_worker);
}

TEST(CallbackLane, ACallRaisedOffTheRuntimeRunsAtOnceOnItsThread) {
  static CallbackLane lane;
  std::thread::id ran_on;
  lane.run([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(CallbackLane, APostedCallRunsOnTheBlockingPoolWhereverItIsRaised) {
  static CallbackLane lane;
  std::mutex held;
  std::unique_lock hold(held);  // a posted call never runs on the thread that holds this lock
  std::promise<std::thread::id> ran_on;
  lane.post([&] {
    { std::lock_guard wait(held); }
    ran_on.set_value(std::this_thread::get_id());
  });
  hold.unlock();
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
}

TEST(CallbackLane, ACallRaisedOffTheRuntimeWaitsBehindQueuedCalls) {
  static CallbackLane lane;
  Calls calls;
  std::mutex gate;
  std::unique_lock held(gate);
  run([&]() -> Task<void> {
    lane.run([&] {
      std::lock_guard wait(gate);  // holds the lane until the test lets go
      calls.record(0);
    });
    co_return;
  }());
  lane.run([&] { calls.record(1); });  // queued behind the held call: returns at once
  held.unlock();
  calls.wait_for(2);
  EXPECT_EQ(calls.numbers, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace zento::core
