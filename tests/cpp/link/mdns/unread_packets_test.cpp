#include "link/mdns/unread_packets.h"

#include <gtest/gtest.h>

namespace zento::link::mdns {
namespace {

UnreadPackets::Packet packet(std::size_t size, std::size_t name) {
  return {std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(name)), ReceivedPacket{size}, {name, name + 1000}};
}

// Packets come out oldest first; past the bound in bytes the oldest give way, and their names are
// handed back.
TEST(UnreadPackets, KeepsTheNewestWithinItsBytesAndHandsBackTheNamesOfThoseThatGaveWay) {
  constexpr std::size_t kSize = 9000;
  const std::size_t fit = UnreadPackets::kMaxBytes / kSize;
  UnreadPackets unread;
  for (std::size_t i = 0; i < fit; ++i) EXPECT_EQ(unread.push(packet(kSize, i)).packets, 0u);
  const auto one = unread.push(packet(kSize, fit));
  EXPECT_EQ(one.packets, 1u);
  EXPECT_EQ(one.names, (std::vector<std::size_t>{0, 1000}));
  const auto two = unread.push(packet(2 * kSize, fit + 1));
  EXPECT_EQ(two.packets, 2u);
  EXPECT_EQ(two.names, (std::vector<std::size_t>{1, 1001, 2, 1002}));

  for (std::size_t name = 3; name <= fit + 1; ++name) {
    auto oldest = unread.pop();
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->names.front(), name);
    EXPECT_EQ(oldest->bytes.size(), oldest->received.size);
  }
  EXPECT_TRUE(unread.empty());
  EXPECT_FALSE(unread.pop());
  EXPECT_EQ(unread.push(packet(kSize, 0)).packets, 0u);  // the bytes taken out are room again
}

}  // namespace
}  // namespace zento::link::mdns
