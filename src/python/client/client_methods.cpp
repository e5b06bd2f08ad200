/*
 * Implements the helpers behind the methods the two client classes share: building a handle,
 * starting the data stream, and disconnecting asynchronously or while blocking.
 */
#include "python/client/client_methods.h"

#include "python/bind/blocking.h"
#include "python/bind/panic.h"

namespace zento::python {

client::ClientHandle new_client_handle(const std::string& addr, std::uint16_t port) {
  auto handle = client::make_client_handle(addr, port);
  // A failure from make_client_handle is thrown as a Panic carrying its error text.
  if (!handle) throw bind::Panic(std::move(handle).error());
  return std::move(*handle);
}

bind::PyResult<bind::Object> start_data_stream_async(const client::ClientHandle& handle,
                                                     const proto::MessageParser& parser) {
  return awaitable(client::connect_and_listen(handle, proto::MessageParser(parser)));
}

bind::PyResult<bind::Object> disconnect_async(const client::ClientHandle& handle) {
  return awaitable(client::disconnect(handle));
}

bind::PyResult<void> disconnect_blocking(const client::ClientHandle& handle) {
  auto outcome = bind::block_on(client::disconnect(handle));
  // The outer failure from block_on is an interruption and passes through unchanged. The
  // exchange's own failure becomes a RuntimeError.
  if (!outcome) return Err{std::move(outcome).error()};  // interrupted
  if (!*outcome) return Err{bind::PyError::runtime_error(std::move(*outcome).error())};
  return {};
}

}  // namespace zento::python
