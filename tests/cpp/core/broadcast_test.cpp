/*
 * Tests for the broadcast channel: every subscribed receiver gets each sent value in order. A
 * receiver that falls more than the capacity behind gets one Lagged notice with the skipped count,
 * then resumes at the oldest value kept. The channel closes with its last sender, after delivering
 * what remained. A value is held only while some receiver has yet to read it, and storage grows
 * with use rather than with the capacity. The parameterised suite checks the lag arithmetic across
 * capacities and send counts, for a receiver present from the start and one that subscribed
 * mid-way.
 */
#include "core/broadcast.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

namespace zento::core {
namespace {

using testing::run;
using Kind = BroadcastRecvError::Kind;

TEST(Broadcast, EveryReceiverSeesEveryValueInOrder) {
  auto [tx, rx1] = broadcast_channel<int>(8);
  auto rx2 = tx.subscribe();
  // send returns the number of receivers it reached, here rx1 and rx2.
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
  // Ten values into a ring of four: 0 to 5 are lost, so skipped is 10 - 4 = 6 and reading resumes
  // at 6.
  EXPECT_EQ(first.error().skipped, 6u);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(*run(rx.recv()), i);
}

// A receiver that reads nothing until `sent` values have gone out: the lag notice and what it
// then receives depend only on the capacity, however far the ring had grown when it wrapped.
struct LagCase {
  std::size_t capacity;
  int sent;
};

class BroadcastLag : public ::testing::TestWithParam<LagCase> {};

// Expects the values first_sent .. sent-1 that a ring of `capacity` still holds, after one lag
// notice for those it lost.
void expect_tail(BroadcastReceiver<int>& rx, std::size_t capacity, int first_sent, int sent) {
  // The receiver could see sent - first_sent values, and only the last capacity of them stay; e.g.
  // capacity 3, first_sent 0, sent 4 gives missed 1, then 1, 2, 3 arrive, then Empty.
  const int missed = std::max(0, sent - first_sent - static_cast<int>(capacity));
  auto next = rx.try_recv();
  if (missed > 0) {
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().kind, Kind::Lagged);
    EXPECT_EQ(next.error().skipped, static_cast<std::uint64_t>(missed));
    next = rx.try_recv();
  }
  for (int v = first_sent + missed; v < sent; ++v) {
    ASSERT_TRUE(next.ok()) << "value " << v;
    EXPECT_EQ(*next, v);
    next = rx.try_recv();
  }
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().kind, Kind::Empty);
}

TEST_P(BroadcastLag, IdleReceiverGetsTheLastCapacityValuesAfterOneNotice) {
  const auto [capacity, sent] = GetParam();
  auto [tx, rx] = broadcast_channel<int>(capacity);
  std::optional<BroadcastReceiver<int>> late;  // joins mid-way
  // late subscribes just before value sent/2 goes out; with sent 0 the loop never runs and late
  // stays empty.
  const int joins_before = sent / 2;
  for (int i = 0; i < sent; ++i) {
    if (i == joins_before) late = tx.subscribe();
    tx.send(i);
  }
  expect_tail(rx, capacity, 0, sent);
  if (late) expect_tail(*late, capacity, joins_before, sent);
}

// Cases sit below, at and just past the capacity, and several laps beyond it, e.g. 350 values into
// 100.
INSTANTIATE_TEST_SUITE_P(Capacities, BroadcastLag,
                         ::testing::Values(LagCase{1, 0}, LagCase{1, 5}, LagCase{3, 2}, LagCase{3, 3}, LagCase{3, 4},
                                         LagCase{5, 17}, LagCase{16, 15}, LagCase{17, 40}, LagCase{100, 99},
                                         LagCase{100, 101}, LagCase{100, 350}));

TEST(Broadcast, CapacityCostsNothingUntilUsed) {
  // A ring allocated up front could not be made this large.
  auto [tx, rx] = broadcast_channel<std::string>(std::size_t{1} << 40);
  // This passes only if storage grows with the values sent rather than with the 2^40 capacity.
  for (int i = 0; i < 1000; ++i) tx.send(std::to_string(i));
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(*rx.try_recv(), std::to_string(i));
}

TEST(Broadcast, ClosesWithLastSenderAfterDeliveringWhatIsLeft) {
  auto [tx, rx] = broadcast_channel<int>(4);
  {
    auto tx2 = tx;
    tx.send(1);
    { auto dead = std::move(tx); }
    // The value sent before tx left is still delivered, and tx2 keeps the channel open.
    EXPECT_EQ(rx.try_recv().ok(), true);
    EXPECT_EQ(rx.try_recv().error().kind, Kind::Empty);  // tx2 still alive
    tx2.send(2);
  }
  // With tx2's scope over, no sender remains: recv still yields 2, and only then reports Closed.
  EXPECT_EQ(*run(rx.recv()), 2);
  auto end = run(rx.recv());
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error().kind, Kind::Closed);
}

TEST(Broadcast, SendWithNoReceiverKeepsNothing) {
  auto [tx, rx] = broadcast_channel<std::shared_ptr<int>>(4);
  { auto gone = std::move(rx); }
  auto value = std::make_shared<int>(7);
  // With no receiver, send reaches nobody and returns 0.
  EXPECT_EQ(tx.send(value), 0u);
  EXPECT_EQ(value.use_count(), 1);  // the channel holds no copy
  auto late = tx.subscribe();
  // A receiver that subscribes after a send sees only values sent after it joined.
  EXPECT_EQ(late.try_recv().error().kind, Kind::Empty);
}

TEST(Broadcast, ValueIsReleasedOnceEveryReceiverReadItOrLeft) {
  auto [tx, rx1] = broadcast_channel<std::shared_ptr<int>>(4);
  auto rx2 = tx.subscribe();
  auto value = std::make_shared<int>(1);
  tx.send(value);
  // Besides the test's own pointer there is one copy, held in the channel for the unread
  // receivers.
  EXPECT_EQ(value.use_count(), 2);
  (void)rx1.try_recv();
  // rx1's read copy was discarded at once; the channel's copy stays while rx2 has not read it.
  EXPECT_EQ(value.use_count(), 2);
  { auto gone = std::move(rx2); }
  // rx2 was the last receiver yet to read it, so its leaving drops the channel's copy.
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
  // The sum of 1 to 100 is 5050, which proves no value was lost or lagged.
  EXPECT_EQ(*handle.wait(), 5050);
}

TEST(Broadcast, AbortedReceiverLeavesTheChannel) {
  auto channel = broadcast_channel<int>(4);
  auto tx = std::move(channel.first);
  auto rx = std::move(channel.second);
  auto handle = spawn([](BroadcastReceiver<int> r) -> Task<void> { (void)co_await r.recv(); }(std::move(rx)));
  ASSERT_TRUE(testing::eventually([&] { return tx.receiver_count() == 1; }));
  // The pause lets the task reach its suspended recv before the abort.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  handle.abort();
  auto r = handle.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, JoinError::Kind::Cancelled);
  // Destroying the aborted task's receiver takes the count to zero.
  EXPECT_TRUE(testing::eventually([&] { return tx.receiver_count() == 0; }));
}

}  // namespace
}  // namespace zento::core
