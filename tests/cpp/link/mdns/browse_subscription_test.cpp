#include "link/mdns/browse_subscription.h"

#include "support/capture_logger.h"
#include "core/log_targets.h"

#include <gtest/gtest.h>

namespace zento::link::mdns {
namespace {

using Clock = ServiceCache::Clock;

constexpr const char* kType = "_tolvane-eeg._tcp.local.";
constexpr unsigned kInterface = 3;

std::string instance(int i) { return "zento-" + std::to_string(i) + "._tolvane-eeg._tcp.local."; }

// A headset's whole announcement: found and resolved in one packet.
std::vector<ResourceRecord> announcement(int i, std::uint16_t port = 7000) {
  std::string host = "zento-" + std::to_string(i) + ".local.";
  return {{kType, false, 4500, PtrRecord{instance(i)}},
          {instance(i), true, 120, SrvRecord{port, host}},
          {instance(i), true, 4500, TxtRecord{{{"sn", "S" + std::to_string(i)}}}},
          {host, true, 120, AddressRecord{asio::ip::make_address("10.0.0.1")}}};
}

std::vector<BrowseEvent> drain(BrowseSubscription::Events& events) {
  std::vector<BrowseEvent> out;
  while (auto event = events.try_recv()) out.push_back(std::move(*event));
  return out;
}

// The fullnames of the resolved events, and how many events of other kinds came.
struct Told {
  std::vector<std::string> resolved;
  std::size_t others = 0;
};

Told told(const std::vector<BrowseEvent>& events) {
  Told out;
  for (const auto& event : events) {
    if (const auto* resolved = std::get_if<ServiceResolved>(&event)) {
      out.resolved.push_back(resolved->info.fullname);
    } else {
      ++out.others;
    }
  }
  return out;
}

class BrowseSubscriptionTest : public ::testing::Test {
 protected:
  BrowseSubscriptionTest() { cache.watch(kType); }
  // Each headset `sender` announces from an address of its own.
  std::vector<BrowseEvent> take(const std::vector<ResourceRecord>& records, unsigned sender = 0) {
    return cache.take(records, {kInterface, asio::ip::address_v4(0x0A010000u + sender)}, Clock::now());
  }

  ServiceCache cache;
};

TEST_F(BrowseSubscriptionTest, ANewSubscriptionIsToldEveryServiceTheCacheCanHold) {
  for (int i = 0; i < static_cast<int>(ServiceCache::kMaxServices); ++i) take(announcement(i), i);
  auto [subscription, events] = BrowseSubscription::open(kType, cache);
  auto first = drain(events);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(std::holds_alternative<SearchStarted>(first.front()));
  auto known = told(first);
  EXPECT_EQ(known.others, 1u);
  ASSERT_EQ(known.resolved.size(), ServiceCache::kMaxServices);
  EXPECT_EQ(known.resolved.back(), instance(ServiceCache::kMaxServices - 1));

  // Live events follow, behind a snapshot still untaken too.
  auto reopened = BrowseSubscription::open(kType, cache);
  auto moved = take(announcement(0, 7001));
  subscription.publish(moved, cache);
  reopened.first.publish(moved, cache);
  EXPECT_EQ(told(drain(events)).resolved, std::vector<std::string>{instance(0)});
  EXPECT_EQ(told(drain(reopened.second)).resolved.size(), ServiceCache::kMaxServices + 1);
}

TEST_F(BrowseSubscriptionTest, ASubscriberThatFellBehindIsToldTheServicesAgainOnceTheyAllFit) {
  take(announcement(0));
  auto [subscription, events] = BrowseSubscription::open(kType, cache);
  // Changes of one headset fill the queue of a subscriber that takes nothing.
  for (std::uint16_t port = 7001; events.size() < BrowseSubscription::kEventCapacity; ++port) {
    subscription.publish(take(announcement(0, port)), cache);
  }
  // A headset announced now is lost to the full queue, and later events wait for the catch-up.
  subscription.publish(take(announcement(1)), cache);
  subscription.publish(take(announcement(2)), cache);
  ASSERT_EQ(events.size(), BrowseSubscription::kEventCapacity);

  // Room for fewer services than the cache can hold is not enough.
  events.try_recv();
  events.try_recv();
  subscription.publish({}, cache);
  EXPECT_EQ(events.size(), BrowseSubscription::kEventCapacity - 2);

  drain(events);
  subscription.publish({}, cache);
  auto again = told(drain(events));
  EXPECT_EQ(again.resolved, (std::vector<std::string>{instance(0), instance(1), instance(2)}));
  EXPECT_EQ(again.others, 0u);

  // Caught up, it gets live events again.
  subscription.publish(take(announcement(3)), cache);
  EXPECT_EQ(told(drain(events)).resolved, std::vector<std::string>{instance(3)});
}

// A subscriber that falls behind again and again warns five times, then only counts; the count
// is told when the subscription goes, so every drop is accounted for.
TEST_F(BrowseSubscriptionTest, FallingBehindIsWarnedOfFiveTimesAndThenCounted) {
  auto& logger = testing::CaptureLogger::instance();
  logger.clear();
  constexpr int kFalls = 40;
  {
    take(announcement(0));
    auto [subscription, events] = BrowseSubscription::open(kType, cache);
    std::uint16_t port = 7001;
    for (int fall = 0; fall < kFalls; ++fall) {
      while (events.size() < BrowseSubscription::kEventCapacity) subscription.publish(take(announcement(0, port++)), cache);
      subscription.publish(take(announcement(0, port++)), cache);
      drain(events);
      subscription.publish({}, cache);  // caught up
      drain(events);
    }
  }
  std::size_t warned = 0, counted = 0;
  for (const auto& message : logger.messages(log::Level::Warn, log::targets::kMdns)) {
    if (message == "mDNS browse queue full: dropped ServiceResolved") {
      ++warned;
    } else if (auto pos = message.find(" records like: mDNS browse queue full: dropped {}"); pos != std::string::npos) {
      counted += std::stoul(message.substr(std::string("Suppressed ").size()));
    }
  }
  EXPECT_GE(warned, log::Throttle::kBurst);
  EXPECT_LT(warned, static_cast<std::size_t>(kFalls));
  EXPECT_EQ(warned + counted, static_cast<std::size_t>(kFalls));
}

TEST_F(BrowseSubscriptionTest, OnlyEventsOfItsOwnTypeAreHandedOn) {
  cache.watch("_other._tcp.local.");
  auto [subscription, events] = BrowseSubscription::open(kType, cache);
  drain(events);
  std::vector<BrowseEvent> mixed = {ServiceFound{"_other._tcp.local.", "x._other._tcp.local."},
                                    ServiceFound{"_TOLVANE-EEG._tcp.local.", instance(0)}};
  subscription.publish(mixed, cache);
  auto got = drain(events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<ServiceFound>(got[0]).fullname, instance(0));
}

}  // namespace
}  // namespace zento::link::mdns
