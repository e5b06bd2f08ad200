#include "link/mdns/service_cache.h"

#include <gtest/gtest.h>

namespace zento::link::mdns {
namespace {

using namespace std::chrono_literals;
using Clock = ServiceCache::Clock;

constexpr const char* kType = "_tolvane-eeg._tcp.local.";
constexpr const char* kInstance = "zento-1._tolvane-eeg._tcp.local.";
constexpr const char* kHost = "zento-1.local.";
constexpr unsigned kInterface = 3;
constexpr unsigned kOtherInterface = 4;

std::string instance(int i) { return "s" + std::to_string(i) + "._tolvane-eeg._tcp.local."; }

ResourceRecord ptr(std::string instance = kInstance, std::uint32_t ttl = 4500, std::string type = kType) {
  return {std::move(type), false, ttl, PtrRecord{std::move(instance)}};
}
ResourceRecord srv(std::uint16_t port = 7000, std::uint32_t ttl = 120, std::string instance = kInstance, std::string host = kHost) {
  return {std::move(instance), true, ttl, SrvRecord{port, std::move(host)}};
}
ResourceRecord txt(std::vector<TxtEntry> entries = {{"sn", "A123"}}, std::uint32_t ttl = 4500, std::string instance = kInstance) {
  return {std::move(instance), true, ttl, TxtRecord{std::move(entries)}};
}
ResourceRecord addr(const char* text, std::uint32_t ttl = 120, bool flush = false, std::string host = kHost) {
  return {std::move(host), flush, ttl, AddressRecord{asio::ip::make_address(text)}};
}

std::vector<std::string> names(const std::vector<BrowseEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(event_name(e));
  return out;
}

std::vector<std::string> address_texts(const ServiceInfo& info) {
  std::vector<std::string> out;
  for (const auto& a : info.addresses) out.push_back(a.to_string());
  return out;
}

const ServiceInfo& resolved_info(const BrowseEvent& event) { return std::get<ServiceResolved>(event).info; }

class ServiceCacheTest : public ::testing::Test {
 protected:
  ServiceCacheTest() { cache.watch(kType); }
  std::vector<BrowseEvent> take(std::vector<ResourceRecord> records, Clock::duration after = 0s,
                                 unsigned interface_index = kInterface) {
    return cache.take(records, interface_index, t0 + after);
  }
  std::vector<std::string> resolved_names() const {
    std::vector<std::string> out;
    for (const auto& info : cache.resolved(kType)) out.push_back(info.fullname);
    return out;
  }
  ServiceCache cache;
  Clock::time_point t0 = Clock::now();
};

TEST_F(ServiceCacheTest, AnAnnouncementFindsThenResolvesWithIpv4FirstAndScopedLinkLocalLast) {
  auto events = take({addr("fe80::1"), addr("2001:db8::5"), addr("192.168.1.20"), txt(), srv(), ptr()});
  ASSERT_EQ(names(events), (std::vector<std::string>{"ServiceFound", "ServiceResolved"}));
  const ServiceInfo& info = resolved_info(events[1]);
  EXPECT_EQ(info.service_type, kType);
  EXPECT_EQ(info.fullname, kInstance);
  EXPECT_EQ(info.hostname, kHost);
  EXPECT_EQ(info.port, 7000);
  ASSERT_EQ(info.addresses.size(), 3u);
  EXPECT_EQ(info.addresses[0].to_string(), "192.168.1.20");
  EXPECT_EQ(info.addresses[1].to_string(), "2001:db8::5");
  EXPECT_EQ(asio::ip::address_v6(info.addresses[2].to_v6().to_bytes()).to_string(), "fe80::1");
  EXPECT_EQ(info.addresses[2].to_v6().scope_id(), kInterface);
  EXPECT_EQ(property_text(info, "SN"), "A123");
}

TEST_F(ServiceCacheTest, RepeatsAreNotReportedButChangesAre) {
  take({ptr(), srv(), txt(), addr("10.0.0.1")});
  EXPECT_TRUE(take({ptr(), srv(), txt(), addr("10.0.0.1")}, 1s).empty());
  auto moved = take({srv(7001)}, 2s);
  ASSERT_EQ(names(moved), std::vector<std::string>{"ServiceResolved"});
  EXPECT_EQ(resolved_info(moved[0]).port, 7001);
  auto renamed = take({txt({{"sn", "B456"}})}, 3s);
  ASSERT_EQ(names(renamed), std::vector<std::string>{"ServiceResolved"});
  EXPECT_EQ(property_text(resolved_info(renamed[0]), "sn"), "B456");
  auto readdressed = take({addr("10.0.0.2", 120, true)}, 4s);
  ASSERT_EQ(names(readdressed), std::vector<std::string>{"ServiceResolved"});
  EXPECT_EQ(address_texts(resolved_info(readdressed[0])), std::vector<std::string>{"10.0.0.2"});
  // Addresses behind the one offered first are no news.
  EXPECT_TRUE(take({addr("10.0.0.3"), addr("2001:db8::3")}, 5s).empty());
  EXPECT_EQ(address_texts(cache.resolved(kType).at(0)), (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "2001:db8::3"}));
}

TEST_F(ServiceCacheTest, AServiceWithoutAddressResolvesEmptyAndAgainOnceAnAddressArrives) {
  auto events = take({ptr(), srv(), txt()});
  ASSERT_EQ(names(events), (std::vector<std::string>{"ServiceFound", "ServiceResolved"}));
  EXPECT_TRUE(resolved_info(events[1]).addresses.empty());
  EXPECT_EQ(cache.hosts_without_address(), std::vector<std::string>{kHost});
  auto later = take({addr("10.0.0.7")}, 1s);
  ASSERT_EQ(names(later), std::vector<std::string>{"ServiceResolved"});
  EXPECT_EQ(address_texts(resolved_info(later[0])), std::vector<std::string>{"10.0.0.7"});
  EXPECT_TRUE(cache.hosts_without_address().empty());
}

// A TTL of 0 on the PTR or the SRV record withdraws the service; announced again, it is new.
class ServiceCacheGoodbye : public ServiceCacheTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ServiceCacheGoodbye, RemovesTheServiceAndAReturnIsReportedAgain) {
  take({ptr(), srv(), txt(), addr("10.0.0.1")});
  auto gone = take({GetParam() ? ptr(kInstance, 0) : srv(7000, 0)}, 1s);
  ASSERT_EQ(names(gone), std::vector<std::string>{"ServiceRemoved"});
  EXPECT_EQ(std::get<ServiceRemoved>(gone[0]).fullname, kInstance);
  EXPECT_TRUE(cache.resolved(kType).empty());
  auto back = take({ptr(), srv(), txt(), addr("10.0.0.1")}, 2s);
  EXPECT_EQ(names(back), (std::vector<std::string>{"ServiceFound", "ServiceResolved"}));
}

INSTANTIATE_TEST_SUITE_P(Records, ServiceCacheGoodbye, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Ptr" : "Srv"; });

TEST_F(ServiceCacheTest, AWithdrawnTxtLeavesTheServiceUnresolvedUntilItReturns) {
  take({ptr(), srv(), txt(), addr("10.0.0.1")});
  EXPECT_TRUE(take({txt({}, 0)}, 1s).empty());
  EXPECT_TRUE(cache.resolved(kType).empty());
  EXPECT_EQ(names(take({txt()}, 2s)), std::vector<std::string>{"ServiceResolved"});
}

TEST_F(ServiceCacheTest, RecordsExpireAtTheirTtl) {
  take({ptr(kInstance, 100), srv(7000, 200), txt(), addr("10.0.0.1", 50), addr("10.0.0.2", 150)});
  EXPECT_TRUE(cache.expire(t0 + 49s).empty());
  EXPECT_TRUE(cache.expire(t0 + 50s).empty());  // an address expires without an event
  ASSERT_EQ(cache.resolved(kType).size(), 1u);
  EXPECT_EQ(address_texts(cache.resolved(kType)[0]), std::vector<std::string>{"10.0.0.2"});
  auto removed = cache.expire(t0 + 100s);
  EXPECT_EQ(names(removed), std::vector<std::string>{"ServiceRemoved"});
  EXPECT_TRUE(cache.resolved(kType).empty());
}

TEST_F(ServiceCacheTest, IgnoresWhatNoBrowsedServiceNeeds) {
  EXPECT_TRUE(take({ptr("other._other._tcp.local.", 4500, "_other._tcp.local.")}).empty());
  EXPECT_TRUE(take({srv(7000, 120, "stray._tolvane-eeg._tcp.local."), txt({}, 4500, "stray._tolvane-eeg._tcp.local.")}).empty());
  take({ptr(), srv(), txt()});
  EXPECT_TRUE(take({addr("10.9.9.9", 120, false, "unrelated.local.")}).empty());
  EXPECT_TRUE(cache.resolved(kType)[0].addresses.empty());
}

TEST_F(ServiceCacheTest, CacheFlushReplacesTheAddressesOfItsFamilyHeardOnItsInterfaceOnly) {
  take({ptr(), srv(), txt(), addr("10.0.0.1"), addr("10.0.0.2"), addr("2001:db8::1")});
  take({addr("10.0.0.9")}, 0s, kOtherInterface);
  take({addr("10.0.0.3", 120, true), addr("10.0.0.1", 120, true)}, 1s);
  EXPECT_EQ(address_texts(cache.resolved(kType).at(0)),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.9", "10.0.0.3", "2001:db8::1"}));
}

TEST_F(ServiceCacheTest, StaysWithinItsBoundsWhateverArrives) {
  // 100,000 names, a hundred per packet.
  for (int i = 0; i < 100'000; i += 100) {
    std::vector<ResourceRecord> flood;
    for (int k = i; k < i + 100; ++k) flood.push_back(ptr(instance(k)));
    flood.push_back(srv(7000, 120, instance(i), "bogus.local."));
    flood.push_back(txt({}, 4500, instance(i)));
    take(flood, std::chrono::milliseconds(i), kInterface);
  }
  EXPECT_LE(cache.resolved(kType).size(), ServiceCache::kMaxServices);
  // The cache is full of unresolved names and resolved ones alike, yet a newcomer gets in.
  auto events = take({ptr(), srv(), txt(), addr("10.0.0.1")}, 200s, kInterface);
  EXPECT_EQ(names(events), (std::vector<std::string>{"ServiceFound", "ServiceResolved"}));

  ServiceCache fresh;
  fresh.watch(kType);
  std::vector<ResourceRecord> addresses = {ptr(), srv(), txt()};
  for (int i = 0; i < 20; ++i) addresses.push_back(addr(("10.0.1." + std::to_string(i)).c_str()));
  fresh.take(addresses, kInterface, t0);
  EXPECT_EQ(fresh.resolved(kType)[0].addresses.size(), ServiceCache::kMaxAddressesPerHost);
}

// A full cache forgets the service heard once that came first, whoever sent what: hearing any
// record of a service in a later packet keeps it over every service heard once.
TEST_F(ServiceCacheTest, AFullCacheForgetsTheOldestServiceHeardOnce) {
  for (int i = 0; i < static_cast<int>(ServiceCache::kMaxServices); ++i) {
    take({ptr(instance(i)), srv(7000, 120, instance(i)), txt({}, 4500, instance(i))}, std::chrono::seconds(i));
  }
  take({txt({{"sn", "X"}}, 4500, instance(0))}, 3000s);  // s0 is heard again
  auto events = take({ptr(), srv(), txt()}, 3001s);
  EXPECT_EQ(names(events), (std::vector<std::string>{"ServiceFound", "ServiceResolved"}));
  auto left = resolved_names();
  EXPECT_EQ(left.size(), ServiceCache::kMaxServices);
  EXPECT_EQ(left.front(), instance(0));  // those heard again come first
  EXPECT_EQ(std::find(left.begin(), left.end(), instance(1)), left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), instance(2)), left.end());
}

// A flood of resolved services under names never repeated, 16 to a packet: a headset heard once
// stays while fewer new names than the cache holds come after it; once heard again it outlasts
// any number of them. And a headset that a heavier flood pushed out before it announced again is
// known for one heard again at its next announcement, and kept from then on.
TEST_F(ServiceCacheTest, AFloodOfNewNamesPushesOutNoHeadsetThatAnnouncesAgain) {
  int next = 0;
  auto flood = [&](Clock::duration at, int packets) {
    for (int p = 0; p < packets; ++p) {
      std::vector<ResourceRecord> records;
      for (int k = 0; k < 16; ++k, ++next) {
        records.push_back(ptr(instance(next)));
        records.push_back(srv(7000, 120, instance(next), "bogus.local."));
        records.push_back(txt({}, 4500, instance(next)));
      }
      records.push_back(addr("10.9.9.9", 120, true, "bogus.local."));
      take(records, at);
    }
  };
  auto headset_cached = [&] {
    auto left = resolved_names();
    return std::find(left.begin(), left.end(), kInstance) != left.end();
  };
  auto announce = [&](Clock::duration at) { return names(take({ptr(), srv(), txt(), addr("10.0.0.1")}, at)); };

  flood(0s, 100);
  EXPECT_EQ(announce(1s), (std::vector<std::string>{"ServiceFound", "ServiceResolved"}));
  flood(1s, static_cast<int>(ServiceCache::kMaxServices) / 16 - 1);
  EXPECT_TRUE(headset_cached());
  EXPECT_TRUE(announce(2s).empty());  // heard again: no news
  flood(2s, 1000);
  EXPECT_TRUE(headset_cached());
  EXPECT_EQ(cache.resolved(kType).size(), ServiceCache::kMaxServices);

  ServiceCache fresh;
  cache = std::move(fresh);
  cache.watch(kType);
  EXPECT_FALSE(announce(10s).empty());
  flood(10s, 1000);  // pushed out before it announces again
  EXPECT_FALSE(headset_cached());
  EXPECT_EQ(announce(11s), (std::vector<std::string>{"ServiceFound", "ServiceResolved"}));
  flood(11s, 1000);
  EXPECT_TRUE(headset_cached());
}

// A service is known while it is held and after it was pushed out or passed over; one passed over,
// unread, counts as heard again when it arrives, as one pushed out does.
TEST_F(ServiceCacheTest, KnowsServicesHeldPushedOutOrPassedOver) {
  EXPECT_FALSE(cache.knows(name_key(kInstance)));
  take({ptr(), srv(), txt()});
  EXPECT_TRUE(cache.knows(name_key("ZENTO-1._tolvane-eeg._tcp.local.")));
  for (int i = 0; i < static_cast<int>(ServiceCache::kMaxServices); ++i) take({ptr(instance(i))});
  EXPECT_FALSE(cache.heard_again(kInstance));
  EXPECT_TRUE(cache.knows(name_key(kInstance)));  // pushed out

  const std::string passed = instance(-1);
  EXPECT_FALSE(cache.knows(name_key(passed)));
  cache.pass_over(name_key(passed));
  EXPECT_TRUE(cache.knows(name_key(passed)));
  take({ptr(passed)});
  EXPECT_TRUE(cache.heard_again(passed));
  take({ptr(instance(-2))});
  EXPECT_FALSE(cache.heard_again(instance(-2)));
}

// Services heard again are kept within their own bound: a peer that repeats its names makes room
// among them, the one heard least recently first, and new names still get in.
TEST_F(ServiceCacheTest, ServicesHeardAgainKeepToTheirBound) {
  const int repeated = static_cast<int>(ServiceCache::kMaxHeardAgain) + 10;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < repeated; ++i) take({ptr(instance(i)), srv(7000, 120, instance(i)), txt({}, 4500, instance(i))});
  }
  int heard_again = 0;
  for (int i = 0; i < repeated; ++i) heard_again += cache.heard_again(instance(i));
  EXPECT_EQ(heard_again, static_cast<int>(ServiceCache::kMaxHeardAgain));
  EXPECT_FALSE(cache.heard_again(instance(0)));
  EXPECT_TRUE(cache.heard_again(instance(repeated - 1)));
  EXPECT_EQ(names(take({ptr(), srv(), txt()})), (std::vector<std::string>{"ServiceFound", "ServiceResolved"}));
}

// A headset heard on two interfaces: its A record and its link-local AAAA arrive through both, and
// the AAAA's scope is the interface. Neither interface's cache-flush records wipe what the other
// heard, and what a caller sees (host, port, properties, first address) does not change.
TEST_F(ServiceCacheTest, AServiceHeardOnTwoInterfacesIsReportedOnce) {
  auto announcement = [&](unsigned interface_index, Clock::duration at) {
    return take({ptr(), srv(), txt(), addr("10.1.1.1", 120, true), addr("fe80::1", 120, true)}, at,
                interface_index);
  };
  auto first = announcement(kInterface, 0s);
  ASSERT_EQ(names(first), (std::vector<std::string>{"ServiceFound", "ServiceResolved"}));
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(announcement(kOtherInterface, std::chrono::seconds(i)).empty()) << i;
    EXPECT_TRUE(announcement(kInterface, std::chrono::seconds(i)).empty()) << i;
  }
  const ServiceInfo info = cache.resolved(kType).at(0);
  ASSERT_EQ(info.addresses.size(), 3u);
  EXPECT_EQ(info.addresses[0].to_string(), "10.1.1.1");
  EXPECT_EQ(info.addresses[1].to_v6().scope_id(), kInterface);
  EXPECT_EQ(info.addresses[2].to_v6().scope_id(), kOtherInterface);
}

// With a link-local address only, the first interface that heard it keeps it first.
TEST_F(ServiceCacheTest, ALinkLocalOnlyServiceKeepsTheScopeItWasFirstHeardWith) {
  auto first = take({ptr(), srv(), txt(), addr("fe80::1", 120, true)});
  ASSERT_EQ(names(first), (std::vector<std::string>{"ServiceFound", "ServiceResolved"}));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(take({ptr(), srv(), txt(), addr("fe80::1", 120, true)}, std::chrono::seconds(i), kOtherInterface).empty());
    EXPECT_TRUE(take({ptr(), srv(), txt(), addr("fe80::1", 120, true)}, std::chrono::seconds(i)).empty());
  }
  EXPECT_EQ(cache.resolved(kType).at(0).addresses.front().to_v6().scope_id(), kInterface);
  // Once the first interface no longer hears it, the address the other heard is offered.
  auto moved = take({addr("fe80::1", 0)}, 5s);
  ASSERT_EQ(names(moved), std::vector<std::string>{"ServiceResolved"});
  EXPECT_EQ(resolved_info(moved[0]).addresses.front().to_v6().scope_id(), kOtherInterface);
}

// Announced unspecified addresses reach no headset: they are never offered.
TEST_F(ServiceCacheTest, UnspecifiedAddressesAreNeverOffered) {
  auto events = take({ptr(), srv(), txt(), addr("0.0.0.0"), addr("::"), addr("10.0.0.1")});
  ASSERT_EQ(names(events), (std::vector<std::string>{"ServiceFound", "ServiceResolved"}));
  EXPECT_EQ(address_texts(resolved_info(events[1])), std::vector<std::string>{"10.0.0.1"});
  take({ptr(instance(1)), srv(7000, 120, instance(1), "bare.local."), txt({}, 4500, instance(1)), addr("0.0.0.0", 120, true, "bare.local."),
        addr("::", 120, true, "bare.local.")});
  for (const auto& info : cache.resolved(kType)) {
    if (info.fullname == instance(1)) EXPECT_TRUE(info.addresses.empty());
  }
}

TEST_F(ServiceCacheTest, ResolvedListsOnlyResolvedServicesOfTheType) {
  take({ptr(), srv(), txt(), ptr("zento-2._tolvane-eeg._tcp.local."), srv(7002, 120, "zento-2._tolvane-eeg._tcp.local.")});
  auto resolved = cache.resolved("_TOLVANE-EEG._tcp.local.");
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].fullname, kInstance);
  EXPECT_TRUE(cache.resolved("_other._tcp.local.").empty());
}

}  // namespace
}  // namespace zento::link::mdns
