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
  std::vector<BrowseEvent> take(std::vector<ResourceRecord> records, Clock::duration after = 0s) {
    return cache.take(records, kInterface, t0 + after);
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

TEST_F(ServiceCacheTest, CacheFlushReplacesTheAddressesOfItsFamilyOnly) {
  take({ptr(), srv(), txt(), addr("10.0.0.1"), addr("10.0.0.2"), addr("2001:db8::1")});
  auto events = take({addr("10.0.0.3", 120, true), addr("10.0.0.4", 120, true)}, 1s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(address_texts(resolved_info(events[0])), (std::vector<std::string>{"10.0.0.3", "10.0.0.4", "2001:db8::1"}));
}

TEST_F(ServiceCacheTest, StaysWithinItsBoundsWhateverArrives) {
  std::vector<ResourceRecord> flood;
  for (int i = 0; i < 300; ++i) flood.push_back(ptr("s" + std::to_string(i) + "._tolvane-eeg._tcp.local."));
  EXPECT_EQ(take(flood).size(), ServiceCache::kMaxServices);

  ServiceCache fresh;
  fresh.watch(kType);
  std::vector<ResourceRecord> addresses = {ptr(), srv(), txt()};
  for (int i = 0; i < 20; ++i) addresses.push_back(addr(("10.0.1." + std::to_string(i)).c_str()));
  fresh.take(addresses, kInterface, t0);
  EXPECT_EQ(fresh.resolved(kType)[0].addresses.size(), ServiceCache::kMaxAddressesPerHost);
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
