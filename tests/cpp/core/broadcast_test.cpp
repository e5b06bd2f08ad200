#include "core/broadcast.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <thread>

namespace zento::core {
namespace {

using testing::run;
using Kind = BroadcastRecvError::Kind;

TEST(Broadcast, EveryReceiverSeesEveryValueInOrder) {
  auto [tx, rx1] = broadcast_channel<int>(8);
  auto rx2 = tx.subscribe();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tx.send(i), 2u);
  for (auto* rx : {&rx1, &rx2}) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(*rx->try_recv(), i);
    EXPECT_EQ(rx->try_recv().error().kind, Kind::Empty);
  }
}

TEST(Broadcast, LagNoticeThenCatchUpFromOldestKept) {
  auto [tx, rx] = broadcast_channel<int>(4);
  for (int i = 0; i < 10; ++i) tx.send(i);
  auto first = run(rx.recv());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().kind, Kind::Lagged);
  EXPECT_EQ(first.error().skipped, 6u);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(*run(rx.recv()), i);
}

TEST(Broadcast, ClosesWithLastSenderAfterDeliveringWhatIsLeft) {
  auto [tx, rx] = broadcast_channel<int>(4);
  {
    auto tx2 = tx;
    tx.send(1);
    { auto dead = std::move(tx); }
    EXPECT_EQ(rx.try_recv().ok(), true);
    EXPECT_EQ(rx.try_recv().error().kind, Kind::Empty);  // tx2 still alive
    tx2.send(2);
  }
  EXPECT_EQ(*run(rx.recv()), 2);
  auto end = run(rx.recv());
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().kind, Kind::Closed);
}

TEST(Broadcast, SendWithNoReceiverKeepsNothing) {
  auto [tx, rx] = broadcast_channel<std::shared_ptr<int>>(4);
  { auto gone = std::move(rx); }
  auto value = std::make_shared<int>(7);
  EXPECT_EQ(tx.send(value), 0u);
  EXPECT_EQ(value.use_count(), 1);  // the channel holds no copy
  auto late = tx.subscribe();
  EXPECT_EQ(late.try_recv().error().kind, Kind::Empty);
}

TEST(Broadcast, ValueIsReleasedOnceEveryReceiverReadItOrLeft) {
  auto [tx, rx1] = broadcast_channel<std::shared_ptr<int>>(4);
  auto rx2 = tx.subscribe();
  auto value = std::make_shared<int>(1);
  tx.send(value);
  EXPECT_EQ(value.use_count(), 2);
  (void)rx1.try_recv();
  EXPECT_EQ(value.use_count(), 2);
  { auto gone = std::move(rx2); }
  EXPECT_EQ(value.use_count(), 1);
}

TEST(Broadcast, WaitingReceiverWakesOnSendFromAnotherThread) {
  auto [tx, rx] = broadcast_channel<int>(128);  // room for every value: no lag
  auto handle = spawn([](BroadcastReceiver<int> r) -> Task<int> {
    int sum = 0;
    for (;;) {
      auto v = co_await r.recv();
      if (!v.ok()) break;
      sum += *v;
    }
    co_return sum;
  }(std::move(rx)));
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 1; i <= 100; ++i) {
      tx.send(i);
      if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  producer.join();
  EXPECT_EQ(*handle.wait(), 5050);
}

TEST(Broadcast, AbortedReceiverLeavesTheChannel) {
  auto channel = broadcast_channel<int>(4);
  auto tx = std::move(channel.first);
  auto rx = std::move(channel.second);
  auto handle = spawn([](BroadcastReceiver<int> r) -> Task<void> { (void)co_await r.recv(); }(std::move(rx)));
  ASSERT_TRUE(testing::eventually([&] { return tx.receiver_count() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  handle.abort();
  auto r = handle.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, JoinError::Kind::Cancelled);
  EXPECT_TRUE(testing::eventually([&] { return tx.receiver_count() == 0; }));
}

}  // namespace
}  // namespace zento::core
