#include "core/callback_lane.h"

#include "core/runtime.h"
#include "core/thread_start.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace zento::core {
namespace {

using testing::run;

// What the calls saw: their numbers in the order they ran, and the threads they ran on.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> numbers;
  std::set<std::thread::id> threads;
  bool any_on_worker = false;

  void record(int n) {
    std::lock_guard lock(mutex);
    numbers.push_back(n);
    threads.insert(std::this_thread::get_id());
    any_on_worker = any_on_worker || Runtime::on_worker_thread();
    changed.notify_all();
  }
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return numbers.size() >= count; });
  }
};

// Holds the lane's running call until opened: the calls posted meanwhile are queued, not run.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  void pass() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

std::atomic<int> g_dropped{0};
void count_drop() { ++g_dropped; }

std::vector<int> up_to(int n) {
  std::vector<int> numbers(n);
  for (int i = 0; i < n; ++i) numbers[i] = i;
  return numbers;
}

// Whether posted from a runtime worker or from a plain thread, a call runs on a blocking-pool
// thread, never on the poster's, in the order posted.
TEST(CallbackLane, CallsRunOffThePostingThreadInTheOrderPosted) {
  static CallbackLane lane(1024, nullptr);  // lanes live for the process: queued calls refer to them
  Calls calls;
  run([&]() -> Task<void> {
    for (int i = 0; i < 100; ++i) lane.post([&calls, i] { calls.record(i); });
    co_return;
  }());
  for (int i = 100; i < 200; ++i) lane.post([&calls, i] { calls.record(i); });
  calls.wait_for(200);
  EXPECT_EQ(calls.numbers, up_to(200));
  EXPECT_FALSE(calls.any_on_worker);
  EXPECT_FALSE(calls.threads.contains(std::this_thread::get_id()));
}

// A full lane drops the new call unrun, tells its owner once per drop, and takes calls again once
// its drainer made room; what it kept runs in order.
TEST(CallbackLane, AFullLaneDropsTheNewCallAndReportsIt) {
  static CallbackLane lane(3, count_drop);
  g_dropped = 0;
  Gate gate;
  Calls calls;
  ASSERT_TRUE(lane.post([&] {
    gate.pass();
    calls.record(0);
  }));
  gate.wait_entered();  // the running call does not count against the capacity
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(lane.post([&calls, i] { calls.record(i); }));
  auto kept_alive = std::make_shared<int>(0);
  EXPECT_FALSE(lane.post([&calls, kept_alive] { calls.record(99); }));
  EXPECT_FALSE(lane.post([&calls] { calls.record(98); }));
  EXPECT_EQ(g_dropped.load(), 2);
  EXPECT_EQ(kept_alive.use_count(), 1);  // the dropped call is gone at once, not kept somewhere
  gate.release();
  calls.wait_for(4);
  EXPECT_TRUE(lane.post([&calls] { calls.record(4); }));
  calls.wait_for(5);
  EXPECT_EQ(calls.numbers, up_to(5));
}

// A call posted while the lane drains asks for no pool thread: the drainer takes it, so a burst
// costs one hand-off and every call of it runs on that one thread.
TEST(CallbackLane, ABusyLaneWakesNoFurtherThread) {
  static CallbackLane lane(64, nullptr);
  Gate gate;
  Calls calls;
  lane.post([&] {
    gate.pass();
    calls.record(0);
  });
  gate.wait_entered();
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) lane.post([&calls, n = 1 + t * 10 + i] { calls.record(n); });
    });
  }
  for (auto& poster : posters) poster.join();
  gate.release();
  calls.wait_for(41);
  EXPECT_EQ(calls.threads.size(), 1u);
  // Each poster's calls keep their order.
  for (int t = 0; t < 4; ++t) {
    std::vector<int> mine;
    for (int n : calls.numbers) {
      if (n >= 1 + t * 10 && n <= 10 + t * 10) mine.push_back(n);
    }
    std::vector<int> expected;
    for (int i = 0; i < 10; ++i) expected.push_back(1 + t * 10 + i);
    EXPECT_EQ(mine, expected);
  }
}

// A call that throws does not stop the calls behind it.
TEST(CallbackLane, AThrowingCallDoesNotStopTheLane) {
  static CallbackLane lane(8, nullptr);
  Calls calls;
  lane.post([] { throw std::runtime_error("callback failed"); });
  lane.post([&] { calls.record(1); });
  calls.wait_for(1);
  EXPECT_EQ(calls.numbers, (std::vector<int>{1}));
}

// The process out of threads, with no idle pool thread: a test plays a shortage and its end.
struct ThreadShortage {
  // `busy`: the pool threads that stay, running a call.
  explicit ThreadShortage(std::size_t busy = 0) {
    BlockingPool& pool = GLOBAL_RUNTIME->blocking_pool();
    pool.set_keep_alive(std::chrono::milliseconds(0));  // idle threads leave at once
    while (pool.thread_count() > busy) std::this_thread::yield();
    refuse_thread_starts(true);
  }
  ~ThreadShortage() {
    end();
    GLOBAL_RUNTIME->blocking_pool().set_keep_alive(std::chrono::seconds(10));
  }
  void end() { refuse_thread_starts(false); }
};

// A lane whose drain cannot start keeps its calls and starts it once a thread can start, with no
// further call posted.
TEST(CallbackLane, ALaneStartsItsDrainOnceAThreadCanStartWithoutAnotherPost) {
  static CallbackLane lane(8, nullptr);
  Calls calls;
  ThreadShortage shortage;
  EXPECT_TRUE(lane.post([&] { calls.record(1); }));
  {
    std::lock_guard lock(calls.mutex);
    EXPECT_TRUE(calls.numbers.empty());  // no thread can have run it
  }
  shortage.end();
  calls.wait_for(1);
  EXPECT_EQ(calls.numbers, (std::vector<int>{1}));
}

// A callback that waits for a call it posted to another lane, while no thread can start: that
// lane's drain waits for no busy thread (it would wait for ever behind this callback) and starts
// once threads can start again.
TEST(CallbackLane, ALaneNeverWaitsBehindAnotherLanesCallback) {
  static CallbackLane waiting(8, nullptr);
  static CallbackLane awaited(8, nullptr);
  Gate posted;
  Calls calls;
  std::optional<ThreadShortage> shortage;
  Gate running;
  waiting.post([&] {
    running.pass();  // the test makes the shortage while this thread is the pool's only one
    awaited.post([&] { calls.record(2); });
    posted.pass();
    calls.wait_for(1);
    calls.record(3);
  });
  running.wait_entered();
  shortage.emplace(1);
  running.release();
  posted.wait_entered();
  shortage->end();
  posted.release();
  calls.wait_for(2);
  EXPECT_EQ(calls.numbers, (std::vector<int>{2, 3}));
}

}  // namespace
}  // namespace zento::core
