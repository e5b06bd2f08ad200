#include "client/client_handle.h"

namespace zento::client {

Result<ClientHandle, std::string> make_client_handle(std::string_view addr, std::uint16_t port) {
  auto client = link::make_tcp_client(addr, port);
  if (!client) return Err{std::move(client).error()};
  // Nobody else knows the new client yet, so its lock is free.
  auto breaker = (*client->try_lock())->breaker();
  return ClientHandle{std::move(*client), std::move(breaker)};
}

}  // namespace zento::client
