// The handle a device client object shares with every task it starts: the client lock around one
// TcpClient, and that client's connection breaker, which a disconnect reaches without the lock.
#pragma once

#include "core/result.h"
#include "link/tcp/tcp_client.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zento::client {

struct ClientHandle {
  link::SharedTcpClient client;
  std::shared_ptr<link::ConnectionBreaker> breaker;
};

// A new, unconnected client for an IP literal and a port; for any other address text, what is
// wrong with it.
Result<ClientHandle, std::string> make_client_handle(std::string_view addr, std::uint16_t port);

}  // namespace zento::client
