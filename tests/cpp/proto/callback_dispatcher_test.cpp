// CallbackDispatcher: order, one item at a time, the full-queue policy, restart after a dead
// worker, and the message dispatcher's JSON.
#include "proto/callback_dispatcher.h"
#include "support/capture_logger.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace zento::proto {
namespace {

using zento::testing::CaptureLogger;
using zento::testing::eventually;

// Tests drive each dispatcher with the plain function `record`, which writes into the global
// `seen`. Inside the handler, `record` counts how many calls overlap, can be held on `blocked`,
// and throws for negative items. Each test then checks the recorded items through `snapshot()` or
// reads the dispatcher's log lines for its own name. `SetUp` resets `seen` and the captured log so
// that one test's items and warnings do not leak into the next.
constexpr std::string_view kTarget = "zento_sdk::utils::callback_dispatcher";

// Handlers are plain function pointers, so what they see is kept in globals.
struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> items;
  int running = 0;
  // Peak of `running` across all calls. The ordering test expects 1, which shows that no two
  // handler calls ever overlapped.
  int max_running = 0;
  bool blocked = false;  // the handler waits while this is set
  bool entered = false;

  void reset() {
    std::lock_guard lock(mutex);
    items.clear();
    running = max_running = 0;
    blocked = entered = false;
  }
  std::vector<int> snapshot() {
    std::lock_guard lock(mutex);
    return items;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      blocked = false;
    }
    cv.notify_all();
  }
};
Seen seen;

void record(int item) {
  std::unique_lock lock(seen.mutex);
  seen.entered = true;
  // The increment happens before the wait, so a held handler already counts as running.
  seen.max_running = std::max(seen.max_running, ++seen.running);
  // `wait` releases `mutex` while blocked, so `release()` and `snapshot()` can still lock it and
  // the test is not deadlocked.
  seen.cv.wait(lock, [] { return !seen.blocked; });
  // `running` is decremented before throwing, so a failing item leaves the counters balanced and
  // never appears in `items`.
  if (item < 0) {
    --seen.running;
    throw std::runtime_error("handler failure");
  }
  seen.items.push_back(item);
  --seen.running;
}

class CallbackDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.reset();
    CaptureLogger::instance().clear();
  }
  // Warnings about one dispatcher (a dispatcher of an earlier test may still be stopping).
  static std::vector<std::string> warnings(std::string_view name) {
    std::vector<std::string> out;
    for (auto& m : CaptureLogger::instance().messages(log::Level::Warn, kTarget)) {
      if (m.find(std::string(name) + " callback dispatcher") != std::string::npos) out.push_back(m);
    }
    return out;
  }
};

TEST_F(CallbackDispatcherTest, ItemsReachTheHandlerInOrderOneAtATime) {
  CallbackDispatcher<int> dispatcher("order");
  dispatcher.set_handler(record);
  for (int i = 0; i < 300; ++i) dispatcher.send(i);
  ASSERT_TRUE(eventually([] { return seen.snapshot().size() == 300; }));
  std::vector<int> expected(300);
  for (int i = 0; i < 300; ++i) expected[i] = i;
  EXPECT_EQ(seen.snapshot(), expected);
  EXPECT_EQ(seen.max_running, 1);
}

TEST_F(CallbackDispatcherTest, FullQueueDropsTheNewItem) {
  CallbackDispatcher<int> dispatcher("full");
  dispatcher.set_handler(record);
  seen.blocked = true;
  dispatcher.send(0);
  ASSERT_TRUE(eventually([] {
    std::lock_guard lock(seen.mutex);
    return seen.entered;
  }));
  // Item 0 is held inside the handler, so items 1 to 1024 fill the queue with no warning. Item
  // 1025 is the first that finds it full.
  for (int i = 1; i <= 1024; ++i) dispatcher.send(i);
  EXPECT_TRUE(warnings("full").empty());
  dispatcher.send(1025);
  EXPECT_EQ(warnings("full"), std::vector<std::string>{"⚠️  full callback dispatcher is full (lagging callback). Dropping "
                                                 "sample to prevent memory overflow!"});
  seen.release();
  // The handler records 0 through 1024, which is 1025 items. The dropped 1025 never arrives, so
  // the last recorded item is 1024.
  ASSERT_TRUE(eventually([] { return seen.snapshot().size() == 1025; }));
  EXPECT_EQ(seen.snapshot().back(), 1024);
}

TEST_F(CallbackDispatcherTest, RestartsAfterItsWorkerEnded) {
  CallbackDispatcher<int> dispatcher("restart");
  dispatcher.set_handler(record);
  dispatcher.send(-1);  // the handler fails: the worker ends and its queue closes
  ASSERT_TRUE(eventually([] {
    return !CaptureLogger::instance().messages(log::Level::Error, kTarget).empty();
  }));
  EXPECT_EQ(CaptureLogger::instance().messages(log::Level::Error, kTarget),
            std::vector<std::string>{"restart callback dispatcher worker ended: spawn_blocking failed"});
  // The send is repeated inside the predicate until a restart warning appears. Sends made before
  // the dead worker's queue closes raise no warning, so a single send could miss it.
  ASSERT_TRUE(eventually([&] {
    dispatcher.send(7);
    return !warnings("restart").empty();
  }));
  EXPECT_EQ(warnings("restart"), std::vector<std::string>{"Restarting restart callback dispatcher after send failure"});
  ASSERT_TRUE(eventually([] { return !seen.snapshot().empty(); }));
  // Item -1 recorded nothing, so the first recorded item is one of the 7s sent here.
  EXPECT_EQ(seen.snapshot().front(), 7);
}

TEST_F(CallbackDispatcherTest, StoppedWhenTheDispatcherGoes) {
  {
    CallbackDispatcher<int> dispatcher("gone");
    dispatcher.set_handler(record);
    dispatcher.send(1);
  }
  // The dispatcher logs the stop once it is destroyed at the end of the inner block, and the log
  // may come after the block ends, hence `eventually`.
  ASSERT_TRUE(eventually([&] { return !warnings("gone").empty(); }));
  EXPECT_EQ(warnings("gone"), std::vector<std::string>{"gone callback dispatcher stopped"});
}

std::mutex responses_mutex;
std::vector<MessageResponse> responses;

void keep_response(MessageResponse r) {
  std::lock_guard lock(responses_mutex);
  responses.push_back(std::move(r));
}

TEST_F(CallbackDispatcherTest, MessageResponsesCarryTheJsonOrAnEmptyText) {
  EXPECT_EQ(MESSAGE_DISPATCHER->name(), "message");
  EXPECT_EQ(IMU_DISPATCHER->name(), "IMU");
  MESSAGE_DISPATCHER->set_handler(keep_response);
  zento_proto::MainApp battery;
  battery.set_msg_id(12);
  battery.mutable_hw_info()->set_bat_level(87);
  dispatch_message_response("dev-1", ProtoMessage(battery));
  zento_proto::MainApp bad;
  bad.set_err(static_cast<zento_proto::ConfigErr>(9));
  dispatch_message_response("dev-2", ProtoMessage(bad));
  ASSERT_TRUE(eventually([] {
    std::lock_guard lock(responses_mutex);
    return responses.size() == 2;
  }));
  // Clearing the handler keeps later dispatches to the global `MESSAGE_DISPATCHER` out of
  // `responses` once these checks run.
  MESSAGE_DISPATCHER->set_handler(nullptr);
  EXPECT_EQ(responses[0].device_id, "dev-1");
  EXPECT_EQ(responses[0].json, "{\"Mcu2App\":{\"msgId\":12,\"hwInfo\":{\"batLevel\":87}}}");
  EXPECT_EQ(responses[1].device_id, "dev-2");
  EXPECT_EQ(responses[1].json, "");
}

}  // namespace
}  // namespace zento::proto
