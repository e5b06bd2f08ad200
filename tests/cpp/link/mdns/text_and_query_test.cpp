#include "link/mdns/browse_event.h"
#include "link/mdns/dns_query.h"

#include <gtest/gtest.h>

namespace zento::link::mdns {
namespace {

struct Utf8Case {
  std::string in;
  std::string out;
};

class LossyUtf8 : public ::testing::TestWithParam<Utf8Case> {};

// Expected texts as Python's bytes.decode("utf-8", "replace") gives them.
TEST_P(LossyUtf8, ReplacesEachMaximalInvalidSequence) { EXPECT_EQ(lossy_utf8(GetParam().in), GetParam().out); }

const std::string kR = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Texts, LossyUtf8,
    ::testing::Values(Utf8Case{"A123", "A123"}, Utf8Case{"Z\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "Z\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      Utf8Case{"a\xFFz", "a" + kR + "z"}, Utf8Case{"\xC0\x80", kR + kR},
                      Utf8Case{"\xED\xA0\x80", kR + kR + kR}, Utf8Case{"\xF4\x90\x80\x80", kR + kR + kR + kR},
                      Utf8Case{"\xE2\x82", kR}, Utf8Case{"\xF0\x9F\x98z", kR + "z"}, Utf8Case{"\x80\xBF", kR + kR},
                      Utf8Case{std::string("a\0b", 3), std::string("a\0b", 3)}));

TEST(PropertyText, IsEmptyWithoutValueAndAbsentWithoutProperty) {
  ServiceInfo info;
  info.properties = {{"model", std::nullopt}, {"sn", "A\xFF"}};
  EXPECT_EQ(property_text(info, "model"), "");
  EXPECT_EQ(property_text(info, "SN"), "A" + kR);
  EXPECT_EQ(property_text(info, "fw"), std::nullopt);
}

TEST(DnsQuery, AsksForEachNameByMulticast) {
  auto query = build_query({{"_tolvane-eeg._tcp.local.", QueryType::Ptr}, {"a\\.b.local.", QueryType::A}});
  std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
  auto put = [&](std::string_view s) { expected.insert(expected.end(), s.begin(), s.end()); };
  expected.push_back(12), put("_tolvane-eeg"), expected.push_back(4), put("_tcp"), expected.push_back(5), put("local");
  expected.insert(expected.end(), {0, 0, 12, 0, 1});
  expected.push_back(3), put("a.b"), expected.push_back(5), put("local");
  expected.insert(expected.end(), {0, 0, 1, 0, 1});
  EXPECT_EQ(query, expected);
}

TEST(DnsQuery, LeavesOutNamesThatCannotBeWritten) {
  std::string long_label(64, 'x');
  auto query = build_query({{long_label + ".local.", QueryType::A}, {"a..local.", QueryType::A}});
  EXPECT_EQ(query, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace zento::link::mdns
