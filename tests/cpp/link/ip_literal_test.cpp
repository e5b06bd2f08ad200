/*
 * Tests that parse_ip_literal accepts only a bare IPv4 dotted quad or a bare IPv6 address. It
 * refuses ports, brackets, zones, surrounding spaces, leading zeros, too few or too many parts,
 * out-of-range parts and embedded NUL bytes.
 */
#include "link/tcp/ip_literal.h"

#include <gtest/gtest.h>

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
      {"[::1]", false},          {"fe80::1%eth0", false},    {" 192.168.4.1", false},
      {"192.168.4.1 ", false},   {"01.2.3.4", false},        {"1.2.3", false},
      {"1.2.3.4.5", false},      {"256.1.1.1", false},       {"1:2:3:4:5:6:7:8:9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ip_literal(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(parse_ip_literal("192.168.4.1")->to_string(), "192.168.4.1");
  EXPECT_TRUE(parse_ip_literal("::1")->is_v6());
}

// A NUL ends the text for the system's parser, which would then accept the part before it.
TEST(IpLiteral, RefusesATextWithANulByte) {
  using namespace std::string_view_literals;
  // Each sv literal keeps its NUL in its length; "\0"sv has size 1, which the failure message
  // prints.
  for (auto text : {"127.0.0.1\0junk"sv, "127.0.0.1\0"sv, "::1\0"sv, "\0"sv}) {
    EXPECT_FALSE(parse_ip_literal(text).has_value()) << text.size();
  }
}

}  // namespace
}  // namespace zento::link
