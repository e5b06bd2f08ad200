/*
 * Checks how TXT properties are read as text and how mDNS queries are encoded, against hand-built
 * expected bytes.
 */
#include "link/mdns/browse_event.h"
#include "link/mdns/dns_query.h"

#include <gtest/gtest.h>

namespace zento::link::mdns {
namespace {

TEST(PropertyText, IsTheValueWhenItIsUtf8ElseEmptyAndAbsentWithoutProperty) {
  ServiceInfo info;
  info.properties = {{"model", std::nullopt}, {"sn", "A\xFF"}, {"fw", "\xC3\xA9"}};
  // A property with no value and one holding an invalid UTF-8 byte both read as empty; lookups
  // ignore key case.
  EXPECT_EQ(property_text(info, "model"), "");
  EXPECT_EQ(property_text(info, "SN"), "");
  EXPECT_EQ(property_text(info, "FW"), "\xC3\xA9");
  EXPECT_EQ(property_text(info, "hw"), std::nullopt);
}

TEST(DnsQuery, AsksForEachNameByMulticast) {
  auto query = build_query({{"_tolvane-eeg._tcp.local.", QueryType::Ptr}, {"a\\.b.local.", QueryType::A}});
  // Twelve header bytes, with the question count (2 here) in the fifth and sixth.
  std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
  auto put = [&](std::string_view s) { expected.insert(expected.end(), s.begin(), s.end()); };
  expected.push_back(12), put("_tolvane-eeg"), expected.push_back(4), put("_tcp"), expected.push_back(5), put("local");
  expected.insert(expected.end(), {0, 0, 12, 0, 1});
  // The escaped dot stays inside one label, so the name is written as a single three-byte label.
  expected.push_back(3), put("a.b"), expected.push_back(5), put("local");
  expected.insert(expected.end(), {0, 0, 1, 0, 1});
  EXPECT_EQ(query, expected);
}

TEST(DnsQuery, LeavesOutNamesThatCannotBeWritten) {
  std::string long_label(64, 'x');
  auto query = build_query({{long_label + ".local.", QueryType::A}, {"a..local.", QueryType::A}});
  // A 64-byte label and an empty label cannot be encoded, so neither question is written and the
  // count stays zero.
  EXPECT_EQ(query, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace zento::link::mdns
