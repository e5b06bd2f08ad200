#include "core/bounded_queue.h"

#include "support/run_task.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <optional>

namespace zento::core {
namespace {

using testing::run;
using Kind = TrySendError<int>::Kind;

TEST(BoundedQueue, TrySendTellsFullFromClosedAndGivesTheValueBack) {
  auto [tx, rx] = bounded_queue<int>(2);
  EXPECT_TRUE(tx.try_send(1).ok());
  EXPECT_TRUE(tx.try_send(2).ok());
  auto full = tx.try_send(3);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().kind, Kind::Full);
  EXPECT_EQ(full.error().value, 3);

  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_TRUE(tx.try_send(3).ok());  // room again after one was taken

  { auto gone = std::move(rx); }
  auto closed = tx.try_send(4);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().kind, Kind::Closed);
  EXPECT_EQ(closed.error().value, 4);
}

TEST(BoundedQueue, ReceiverGetsItemsInOrderThenEndsWhenSendersAreGone) {
  auto queue = bounded_queue<int>(1024);
  auto tx = std::move(queue.first);
  auto rx = std::move(queue.second);
  auto consumer = spawn([](QueueReceiver<int> r) -> Task<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await r.recv()) got.push_back(*v);
    co_return got;
  }(std::move(rx)));
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([p, tx]() mutable {
      for (int i = 0; i < 200; ++i) {
        while (!tx.try_send(p * 1000 + i).ok()) std::this_thread::yield();
      }
    });
  }
  for (auto& t : producers) t.join();
  { auto gone = std::move(tx); }
  auto got = *consumer.wait();
  ASSERT_EQ(got.size(), 800u);
  std::vector<int> last(4, -1);
  for (int v : got) {  // per producer, order is kept
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

Task<void> receive_into(QueueReceiver<int>& rx, std::size_t count, std::optional<std::optional<int>>& got) {
  got = co_await rx.recv(count);
}

// A receiver that handles items in groups waits for a whole group: the sends before the last of it
// wake nobody, and the senders going away wakes it with what is there.
TEST(BoundedQueue, AReceiverWaitingForAGroupIsWokenByItsLastItemOrTheEnd) {
  asio::io_context loop;  // the receiver's, run on this thread only when the test says so
  auto queue = bounded_queue<int>(8);
  auto& tx = queue.first;
  std::optional<std::optional<int>> got;
  const auto receive = [&](std::size_t count) {
    got.reset();
    asio::co_spawn(loop, receive_into(queue.second, count, got), asio::detached);
    loop.restart();
    loop.poll();
  };

  receive(3);
  ASSERT_TRUE(tx.try_send(1).ok());
  ASSERT_TRUE(tx.try_send(2).ok());
  loop.restart();
  EXPECT_EQ(loop.poll(), 0u) << "woken before its group was queued";
  EXPECT_FALSE(got);
  ASSERT_TRUE(tx.try_send(3).ok());
  loop.restart();
  loop.poll();
  EXPECT_EQ(got, std::optional<int>(1));

  receive(2);  // two are queued
  EXPECT_EQ(got, std::optional<int>(2));

  receive(5);
  EXPECT_FALSE(got);
  { auto gone = std::move(tx); }
  loop.restart();
  loop.poll();
  EXPECT_EQ(got, std::optional<int>(3));
  receive(5);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got) << "the end of the queue";
}

}  // namespace
}  // namespace zento::core
