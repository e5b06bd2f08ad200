/*
 * Checks a single-value channel from both ends: a value sent while the receiver is already
 * suspended in recv reaches it, dropping the sender unsent makes recv fail, and sending to a
 * dropped receiver fails and hands the value back in the error.
 */
#include "core/oneshot.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

namespace zento::core {
namespace {

using testing::run;

TEST(Oneshot, DeliversTheValueToAWaitingReceiver) {
  auto [tx, rx] = oneshot_channel<std::string>();
  auto waiter = spawn([](OneshotReceiver<std::string> r) -> Task<std::string> {
    auto v = co_await r.recv();
    co_return v.ok() ? *v : "closed";
  }(std::move(rx)));
  // Gives the spawned task time to suspend in recv before the send, so the waiting path is the one
  // exercised.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(tx.send("stop").ok());
  EXPECT_EQ(*waiter.wait(), "stop");
}

TEST(Oneshot, SenderDroppedWithoutSendingClosesTheReceiver) {
  auto [tx, rx] = oneshot_channel<int>();
  EXPECT_FALSE(rx.try_recv().has_value());
  { auto gone = std::move(tx); }
  EXPECT_FALSE(run(rx.recv()).ok());
}

TEST(Oneshot, SendToADroppedReceiverGivesTheValueBack) {
  auto [tx, rx] = oneshot_channel<int>();
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  auto r = tx.send(42);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), 42);
}

}  // namespace
}  // namespace zento::core
