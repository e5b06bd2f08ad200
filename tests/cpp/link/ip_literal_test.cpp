#include "link/tcp/ip_literal.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zento::link
