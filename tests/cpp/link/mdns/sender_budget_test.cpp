#include "link/mdns/sender_budget.h"

#include <gtest/gtest.h>

namespace zento::link::mdns {
namespace {

using namespace std::chrono_literals;
using Clock = SenderBudget::Clock;

constexpr std::size_t kPerPacket = 16;  // new services in each packet of a flood

asio::ip::address sender(unsigned i) { return asio::ip::address_v4(0x0A010000u + i); }

// Counts the packets of `sender` admitted among `sent`, each bringing `services`, all heard at `at`.
std::size_t admitted(SenderBudget& budget, const asio::ip::address& from, std::size_t sent, Clock::time_point at,
                     std::size_t services = kPerPacket) {
  std::size_t read = 0;
  for (std::size_t i = 0; i < sent; ++i) read += budget.admit(from, services, at);
  return read;
}

// A flooding sender spends the period's budget: the rest of its packets are dropped until the next
// period, and so are the other senders' packets of many services, but not their first services.
TEST(SenderBudget, ASenderThatSpentTheBudgetIsDroppedForTheRestOfThePeriodAndOthersAreOwedTheirFirstServices) {
  SenderBudget budget;
  const auto t0 = Clock::now();
  constexpr std::size_t kPackets = SenderBudget::kServicesOverall / kPerPacket;
  EXPECT_EQ(admitted(budget, sender(1), 1000, t0), kPackets);
  EXPECT_FALSE(budget.admit(sender(1), 1, t0 + 10ms));
  EXPECT_FALSE(budget.admit(sender(2), kPerPacket, t0 + 10ms));
  EXPECT_TRUE(budget.admit(sender(2), 1, t0 + 10ms));
  EXPECT_FALSE(budget.admit(sender(1), kPerPacket, t0 + SenderBudget::kPeriod - 1ms));
  EXPECT_EQ(admitted(budget, sender(1), 1000, t0 + SenderBudget::kPeriod), kPackets);
}

// A crowd of senders, each sending little, spends the period's budget. From then on a sender still
// has its first two new services of a period taken in, a headset's announcement twice, and nothing
// more: the crowd's packets of many services are dropped.
TEST(SenderBudget, OnceACrowdSpentTheOverallBudgetEachSenderHasOnlyItsFirstServicesOfAPeriodTakenIn) {
  SenderBudget budget;
  const auto t0 = Clock::now();
  constexpr unsigned kCrowd = 1000;
  std::size_t read = 0;
  for (unsigned round = 0; round < 5; ++round) {
    for (unsigned i = 0; i < kCrowd; ++i) read += budget.admit(sender(i), kPerPacket, t0 + 1ms * round);
  }
  EXPECT_EQ(read, SenderBudget::kServicesOverall / kPerPacket);
  const auto headset = sender(kCrowd);
  EXPECT_TRUE(budget.admit(headset, 1, t0 + 10ms));
  EXPECT_TRUE(budget.admit(headset, 1, t0 + 990ms));
  EXPECT_FALSE(budget.admit(headset, 1, t0 + 995ms));
  EXPECT_TRUE(budget.admit(sender(kCrowd + 1), SenderBudget::kServicesOfEverySender, t0 + 20ms));
  EXPECT_FALSE(budget.admit(sender(kCrowd + 2), SenderBudget::kServicesOfEverySender + 1, t0 + 20ms));
  // The crowd's senders, too, are owed their first services, but not a packet of many.
  EXPECT_FALSE(budget.admit(sender(kCrowd - 1), kPerPacket, t0 + 20ms));
  EXPECT_TRUE(budget.admit(sender(kCrowd - 1), 1, t0 + 20ms));
  // A period later, every sender is owed its first services again.
  EXPECT_TRUE(budget.admit(headset, 1, t0 + 10ms + SenderBudget::kPeriod));
}

// However many senders there are, the budget keeps a bounded table: senders whose period is over
// make room; a sender it has no room for is owed nothing, and shares what is left of the budget.
TEST(SenderBudget, KeepsABoundedTableWhateverTheNumberOfSenders) {
  SenderBudget budget;
  const auto t0 = Clock::now();
  for (unsigned i = 0; i < SenderBudget::kMaxSenders; ++i) budget.admit(sender(i), kPerPacket, t0);
  EXPECT_EQ(admitted(budget, sender(100000), 1000, t0, 1), 0u);  // the budget is spent, and it is owed nothing
  EXPECT_FALSE(budget.admit(sender(0), kPerPacket, t0));
  // Once their period is over, the old senders make room and a new one is counted.
  EXPECT_EQ(admitted(budget, sender(100001), 1000, t0 + SenderBudget::kPeriod), SenderBudget::kServicesOverall / kPerPacket);
}

}  // namespace
}  // namespace zento::link::mdns
