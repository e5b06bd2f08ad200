#include "link/tcp/ip_literal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <net/if.h>

#include <string>
#include <string_view>

namespace zento::link {
namespace {

TEST(IpLiteral, AcceptsOnlyPlainAddresses) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"192.168.4.1", true},     {"0.0.0.0", true},          {"255.255.255.255", true},
      {"::1", true},             {"fe80::1:2", true},        {"::ffff:192.168.4.1", true},
      {"", false},               {"localhost", false},       {"192.168.4.1:8080", false},
      {"[::1]", false},          {" 192.168.4.1", false},    {"192.168.4.1 ", false},
      {"01.2.3.4", false},       {"1.2.3", false},           {"1.2.3.4.5", false},
      {"256.1.1.1", false},      {"1:2:3:4:5:6:7:8:9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ip_literal(c.text).ok(), c.ok) << c.text;
  EXPECT_EQ(parse_ip_literal("192.168.4.1")->to_string(), "192.168.4.1");
  EXPECT_TRUE(parse_ip_literal("::1")->is_v6());
}

// Discovery reports a link-local address with its interface ("fe80::1%lo"): the same text, or
// the interface's index, reaches that address through that interface.
TEST(IpLiteral, ALinkLocalAddressMayNameItsInterface) {
  const unsigned lo = ::if_nametoindex("lo");
  ASSERT_NE(lo, 0u);
  struct Case {
    std::string text;
    unsigned scope;
  } cases[] = {{"fe80::1234%lo", lo}, {"fe80::1234%" + std::to_string(lo), lo}};
  for (const auto& c : cases) {
    auto parsed = parse_ip_literal(c.text);
    ASSERT_TRUE(parsed && parsed->is_v6()) << c.text;
    EXPECT_EQ(parsed->to_v6().scope_id(), c.scope) << c.text;
    EXPECT_EQ(asio::ip::address_v6(parsed->to_v6().to_bytes()).to_string(), "fe80::1234") << c.text;
  }
  EXPECT_EQ(parse_ip_literal("fe80::1234%lo")->to_string(), "fe80::1234%lo");
  EXPECT_EQ(parse_ip_literal("fe80::1234")->to_v6().scope_id(), 0u);
}

// A zone on an address that takes none, or an empty one, is bad syntax; a zone that names no
// interface of this host (an index included) is refused with that interface's text, before any
// connection is tried.
TEST(IpLiteral, RefusesAZoneThatNamesNoInterfaceOrAnAddressThatTakesNone) {
  for (const char* text : {"fe80::1%", "[fe80::1%lo]", "%lo", "2001:db8::1%lo", "::1%lo", "127.0.0.1%lo"}) {
    auto parsed = parse_ip_literal(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), fmt::format("invalid IP address syntax: \"{}\"", text));
  }
  struct Case {
    const char* text;
    const char* zone;
  } unknown[] = {{"fe80::1%nosuchif", "nosuchif"}, {"fe80::1%0", "0"}, {"fe80::1%999999", "999999"},
                 {"fe80::1%4000000000", "4000000000"}, {"fe80::1%4294967296", "4294967296"}, {"fe80::1%01", "01"},
                 {"fe80::1%-1", "-1"}, {"fe80::1%+1", "+1"}, {"fe80::1%lo%lo", "lo%lo"},
                 {"fe80::1%aaaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaaa"}};
  for (const auto& c : unknown) {
    auto parsed = parse_ip_literal(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), fmt::format("unknown network interface \"{}\" in IP address \"{}\"", c.zone, c.text));
  }
}

// A NUL ends the text for the system's parser, which would then accept the part before it.
TEST(IpLiteral, RefusesATextWithANulByte) {
  using namespace std::string_view_literals;
  for (auto text : {"127.0.0.1\0junk"sv, "127.0.0.1\0"sv, "::1\0"sv, "\0"sv}) {
    EXPECT_FALSE(parse_ip_literal(text).ok()) << text.size();
  }
}

}  // namespace
}  // namespace zento::link
