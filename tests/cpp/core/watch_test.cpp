/*
 * Checks the watch channel: changed() waits for a value newer than the one the receiver last saw,
 * several sends between waits give one wake showing the latest value, a new subscriber counts the
 * current value as seen, and after the sender is gone changed() succeeds once for an unseen value
 * before failing.
 */
#include "core/watch.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

namespace zento::core {
namespace {

using testing::run;

TEST(Watch, ChangedWaitsForANewerValueAndCoalesces) {
  WatchSender<int> tx(0);
  auto rx = tx.subscribe();
  auto waiter = spawn([](WatchReceiver<int> r) -> Task<int> {
    auto changed = co_await r.changed();
    co_return changed.ok() ? r.borrow() : -1;
  }(rx));
  tx.send(5);
  EXPECT_EQ(*waiter.wait(), 5);

  tx.send(6);
  tx.send(7);
  EXPECT_TRUE(run(rx.changed()).ok());
  EXPECT_EQ(rx.borrow(), 7);
}

TEST(Watch, ClosedOnceSenderIsGoneAndNothingNewerIsLeft) {
  auto tx = std::make_unique<WatchSender<int>>(1);
  auto rx = tx->subscribe();
  tx->send(2);
  tx.reset();
  EXPECT_TRUE(run(rx.changed()).ok());
  EXPECT_EQ(rx.borrow(), 2);
  // The value 2 was consumed by the previous changed() and the sender is gone, so nothing newer
  // can arrive.
  EXPECT_FALSE(run(rx.changed()).ok());
}

TEST(Watch, SubscriberStartsWithCurrentValueSeen) {
  WatchSender<std::string> tx("idle");
  tx.send("running");
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.borrow(), "running");
  auto waiting = spawn(rx.changed());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(waiting.is_finished());
  tx.send("done");
  EXPECT_TRUE(waiting.wait().ok());
}

}  // namespace
}  // namespace zento::core
