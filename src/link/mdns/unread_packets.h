// Packets of new names read from a socket and not yet taken in. The browser empties its socket as
// fast as packets come and takes a packet about services it knows in at once, so that a flood of
// new names waits here, behind, instead of in the kernel's buffer, where it would crowd out the
// next announcement of a headset. Bounded in bytes as that buffer is: the oldest packet gives way,
// and its names are handed back to be remembered as heard (the next packet with one of them counts
// as one about a known service).
#pragma once

#include "link/mdns/multicast_socket.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace zento::link::mdns {

class UnreadPackets {
 public:
  // As much as the socket's receive buffer is asked to hold.
  static constexpr std::size_t kMaxBytes = std::size_t{4} << 20;

  struct Packet {
    std::vector<std::uint8_t> bytes;
    ReceivedPacket received;
    std::vector<std::size_t> names;  // service_name_keys() of the packet
  };

  // What gave way to a packet added.
  struct GaveWay {
    std::size_t packets = 0;
    std::vector<std::size_t> names;  // of those packets
  };

  // Adds a packet at the back; returns the packets that gave way to it.
  GaveWay push(Packet packet);

  // The oldest packet, or nothing.
  std::optional<Packet> pop();

  bool empty() const { return packets_.empty(); }

 private:
  std::deque<Packet> packets_;
  std::size_t bytes_ = 0;
};

}  // namespace zento::link::mdns
