#include "link/mdns/sender_budget.h"

#include <gtest/gtest.h>

namespace zento::link::mdns {
namespace {

using namespace std::chrono_literals;
using Clock = SenderBudget::Clock;

asio::ip::address sender(unsigned i) { return asio::ip::address_v4(0x0A010000u + i); }

// Counts the packets of `sender` admitted among `sent`, all heard at `at`.
std::size_t admitted(SenderBudget& budget, const asio::ip::address& from, std::size_t sent, Clock::time_point at) {
  std::size_t read = 0;
  for (std::size_t i = 0; i < sent; ++i) read += budget.admit(from, at);
  return read;
}

TEST(SenderBudget, ASenderOverItsBudgetIsDroppedForTheRestOfItsPeriodAloneAndThenReadAgain) {
  SenderBudget budget;
  const auto t0 = Clock::now();
  EXPECT_EQ(admitted(budget, sender(1), 1000, t0), SenderBudget::kPacketsPerPeriod);
  // Another sender, in the same period, is read as before.
  EXPECT_EQ(admitted(budget, sender(2), 3, t0 + 10ms), 3u);
  EXPECT_FALSE(budget.admit(sender(1), t0 + SenderBudget::kPeriod - 1ms));
  EXPECT_EQ(admitted(budget, sender(1), 1000, t0 + SenderBudget::kPeriod), SenderBudget::kPacketsPerPeriod);
}

// However many senders there are, the budget keeps a bounded table: senders whose period is over
// make room, and packets of senders it has no room for are read.
TEST(SenderBudget, KeepsABoundedTableWhateverTheNumberOfSenders) {
  SenderBudget budget;
  const auto t0 = Clock::now();
  for (unsigned i = 0; i < SenderBudget::kMaxSenders; ++i) admitted(budget, sender(i), SenderBudget::kPacketsPerPeriod + 1, t0);
  EXPECT_EQ(admitted(budget, sender(100000), 1000, t0), 1000u);
  EXPECT_FALSE(budget.admit(sender(0), t0));
  // Once their period is over, the old senders make room and a new one is counted.
  EXPECT_EQ(admitted(budget, sender(100001), 1000, t0 + SenderBudget::kPeriod), SenderBudget::kPacketsPerPeriod);
}

}  // namespace
}  // namespace zento::link::mdns
