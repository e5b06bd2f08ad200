#include "link/mdns/browse_subscription.h"

#include "support/capture_logger.h"
#include "core/log_targets.h"

#include <gtest/gtest.h>

#include <algorithm>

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
  std::vector<BrowseEvent> take(const std::vector<ResourceRecord>& records) {
    return cache.take(records, kInterface, Clock::now());
  }
  // Takes every event queued now and acknowledges each resolved one as told, as a scan does.
  std::vector<BrowseEvent> drain_told(BrowseSubscription& subscription, BrowseSubscription::Events& events) {
    auto got = drain(events);
    for (const auto& event : got) {
      if (const auto* resolved = std::get_if<ServiceResolved>(&event)) subscription.acknowledge(resolved->info.fullname, true, cache);
    }
    return got;
  }
  // Everything a subscriber that acknowledges as it goes is told until nothing is left.
  std::vector<BrowseEvent> drain_all(BrowseSubscription& subscription, BrowseSubscription::Events& events) {
    std::vector<BrowseEvent> out;
    for (auto got = drain_told(subscription, events); !got.empty(); got = drain_told(subscription, events)) {
      out.insert(out.end(), got.begin(), got.end());
    }
    return out;
  }

  ServiceCache cache;
};

// A full cache is told a few services at a time: the next ones are handed out as the subscriber
// acknowledges, those heard again first, each once.
TEST_F(BrowseSubscriptionTest, ANewSubscriptionIsToldEveryServiceTheCacheHoldsAsItAcknowledges) {
  for (int i = 0; i < static_cast<int>(ServiceCache::kMaxServices); ++i) take(announcement(i));
  take(announcement(500));  // heard again
  auto [subscription, events] = BrowseSubscription::open(7, kType, cache);
  EXPECT_EQ(subscription.id(), 7u);
  auto first = drain(events);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(std::holds_alternative<SearchStarted>(first.front()));
  EXPECT_EQ(told(first).resolved.size(), BrowseSubscription::kOutstanding);
  EXPECT_EQ(told(first).resolved.front(), instance(500));
  EXPECT_TRUE(drain(events).empty());  // nothing more until it acknowledges

  for (const auto& event : first) {
    if (const auto* resolved = std::get_if<ServiceResolved>(&event)) subscription.acknowledge(resolved->info.fullname, true, cache);
  }
  auto known = told(first);
  auto rest = told(drain_all(subscription, events));
  known.resolved.insert(known.resolved.end(), rest.resolved.begin(), rest.resolved.end());
  std::sort(known.resolved.begin(), known.resolved.end());
  EXPECT_EQ(std::adjacent_find(known.resolved.begin(), known.resolved.end()), known.resolved.end());
  EXPECT_EQ(known.resolved.size(), ServiceCache::kMaxServices);
}

// A subscriber that takes nothing while a flood of new names goes on drops no resolved service:
// what it is told once it acknowledges again is what the cache holds by then, each service as it
// is then, a headset heard again ahead of the flood's names.
TEST_F(BrowseSubscriptionTest, ASubscriberThatFallsBehindIsToldWhatTheCacheHoldsOnceItAcknowledges) {
  auto [subscription, events] = BrowseSubscription::open(1, kType, cache);
  drain(events);
  subscription.publish(take(announcement(0)), cache);  // outstanding, not yet acknowledged
  for (int i = 1; i <= 3 * static_cast<int>(ServiceCache::kMaxServices); ++i) subscription.publish(take(announcement(i)), cache);
  subscription.publish(take(announcement(5000, 7001)), cache);
  subscription.publish(take(announcement(5000, 7002)), cache);  // heard again, and changed
  ASSERT_LE(events.size(), BrowseSubscription::kEventCapacity);

  auto all = drain_all(subscription, events);
  auto got = told(all);
  auto headset = std::find(got.resolved.begin(), got.resolved.end(), instance(5000));
  ASSERT_NE(headset, got.resolved.end());
  // Told once, with its last port, right after what was handed out before it changed.
  EXPECT_EQ(std::count(got.resolved.begin(), got.resolved.end(), instance(5000)), 1);
  EXPECT_LE(headset - got.resolved.begin(), static_cast<long>(BrowseSubscription::kOutstanding));
  for (const auto& event : all) {
    const auto* resolved = std::get_if<ServiceResolved>(&event);
    if (resolved && resolved->info.fullname == instance(5000)) EXPECT_EQ(resolved->info.port, 7002);
  }
  // The names the cache pushed out meanwhile are not told; those it holds are.
  EXPECT_LE(got.resolved.size(), ServiceCache::kMaxServices + BrowseSubscription::kOutstanding);
  EXPECT_EQ(std::count(got.resolved.begin(), got.resolved.end(), instance(3 * static_cast<int>(ServiceCache::kMaxServices))), 1);
}

// A service waiting among those heard once goes ahead once the cache hears it again, although that
// is no news to report.
TEST_F(BrowseSubscriptionTest, AWaitingServiceHeardAgainGoesAhead) {
  auto [subscription, events] = BrowseSubscription::open(1, kType, cache);
  drain(events);
  for (int i = 0; i < 200; ++i) subscription.publish(take(announcement(i)), cache, cache.take_heard_again());
  auto out = told(drain(events)).resolved;
  ASSERT_EQ(out.size(), BrowseSubscription::kOutstanding);
  ASSERT_TRUE(take(announcement(150)).empty());
  subscription.publish({}, cache, cache.take_heard_again());
  subscription.acknowledge(out.front(), true, cache);
  EXPECT_EQ(told(drain(events)).resolved, std::vector<std::string>{instance(150)});
}

// A report dropped on its way to the application leaves the service to be told again, at the
// next occasion.
TEST_F(BrowseSubscriptionTest, AServiceAcknowledgedUntoldIsHandedOutAgainAsItIsThen) {
  auto [subscription, events] = BrowseSubscription::open(1, kType, cache);
  drain(events);
  subscription.publish(take(announcement(0)), cache);
  ASSERT_EQ(told(drain(events)).resolved, std::vector<std::string>{instance(0)});
  take(announcement(0, 7005));  // changed meanwhile, while the subscriber had it
  subscription.acknowledge(instance(0), false, cache);
  EXPECT_TRUE(drain(events).empty());  // not at once: the way it went is still full
  subscription.publish({}, cache);     // the next packet, or the daemon's tick
  auto again = drain(events);
  ASSERT_EQ(told(again).resolved, std::vector<std::string>{instance(0)});
  EXPECT_EQ(std::get<ServiceResolved>(again[0]).info.port, 7005);
  subscription.acknowledge(instance(0), true, cache);
  EXPECT_TRUE(drain(events).empty());
}

// Events that are only logged and find the queue full are dropped: five records, then counts, and
// the count is told when the subscription goes, so every drop is accounted for.
TEST_F(BrowseSubscriptionTest, OtherEventsThatDoNotFitAreToldFiveTimesAndThenCounted) {
  auto& logger = testing::CaptureLogger::instance();
  logger.clear();
  std::size_t dropped = 0;
  {
    auto [subscription, events] = BrowseSubscription::open(1, kType, cache);
    for (int i = 0; i < 1000; ++i) {
      const std::size_t before = events.size();
      subscription.publish({ServiceRemoved{kType, instance(i)}}, cache);
      if (events.size() == before) ++dropped;
    }
  }
  ASSERT_GT(dropped, 0u);
  std::size_t warned = 0, counted = 0;
  for (const auto& message : logger.messages(log::Level::Debug, log::targets::kMdns)) {
    if (message == "mDNS browse queue full: dropped ServiceRemoved") {
      ++warned;
    } else if (auto pos = message.find(" records like: mDNS browse queue full: dropped {}"); pos != std::string::npos) {
      counted += std::stoul(message.substr(std::string("Suppressed ").size()));
    }
  }
  EXPECT_EQ(warned, log::Throttle::kBurst);
  EXPECT_EQ(warned + counted, dropped);
}

TEST_F(BrowseSubscriptionTest, OnlyEventsOfItsOwnTypeAreHandedOn) {
  cache.watch("_other._tcp.local.");
  auto [subscription, events] = BrowseSubscription::open(1, kType, cache);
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
