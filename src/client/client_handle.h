// The handle a device client object shares with every task it starts: the client lock around one
// TcpClient, and that client's connection breaker, which a disconnect reaches without the lock.
#pragma once

#include "link/tcp/tcp_client.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace zento::client {

struct ClientHandle {
  link::SharedTcpClient client;
  std::shared_ptr<link::ConnectionBreaker> breaker;
};

// A new, unconnected client for an IP literal and a port; nullopt for any other address text.
std::optional<ClientHandle> make_client_handle(std::string_view addr, std::uint16_t port);

}  // namespace zento::client
