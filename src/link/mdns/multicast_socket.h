// One mDNS socket of the browser: UDP port 5353 of one address family, shared with the other
// responders of the host (SO_REUSEADDR and SO_REUSEPORT), joined to the mDNS group on every
// interface that is up and multicast-capable, with the host's own packets looped back so that a
// responder on this machine is heard. It tells on which interface and from which address and port
// each packet came, and sends a query out of every joined interface.
#pragma once

#include "core/result.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zento::link::mdns {

inline constexpr std::uint16_t kMdnsPort = 5353;

struct ReceivedPacket {
  std::size_t size = 0;      // bytes placed in the buffer
  bool truncated = false;    // the datagram was larger than the buffer
  unsigned interface_index = 0;
  asio::ip::address source;  // a link-local one scoped to the interface
  std::uint16_t source_port = 0;
};

class MulticastSocket {
 public:
  enum class Family { V4, V6 };

  // Opens and binds the socket and joins the group on the interfaces up now; an error text when
  // the socket cannot be opened or bound.
  static Result<MulticastSocket, std::string> open(asio::io_context& context, Family family);

  // Joins the group on interfaces that came up since; joining twice is harmless.
  void join_interfaces();

  // Sends `packet` to the group out of every joined interface; failures are logged.
  void send(std::span<const std::uint8_t> packet);

  // The next datagram, without waiting: nothing when none is queued (or on an error).
  std::optional<ReceivedPacket> receive(std::span<std::uint8_t> buffer);

  asio::ip::udp::socket& socket() { return socket_; }

 private:
  MulticastSocket(asio::ip::udp::socket socket, Family family) : socket_(std::move(socket)), family_(family) {}

  asio::ip::udp::socket socket_;
  Family family_;
  std::vector<unsigned> interfaces_;  // joined, by index
};

}  // namespace zento::link::mdns
