/*
 * Implements the two send routines. Each starts one client exchange, send_bytes or send_command,
 * and hands it to awaitable, which turns a failed outcome into a RuntimeError.
 */
#include "python/client/client_awaitable.h"

namespace zento::python {

bind::PyResult<bind::Object> send_bytes_async(const client::ClientHandle& handle, std::vector<std::uint8_t> bytes,
                                              std::uint32_t msg_id) {
  return awaitable(client::send_bytes(handle, std::move(bytes), msg_id));
}

bind::PyResult<bind::Object> send_message_async(const client::ClientHandle& handle, zento_proto::AppMain message) {
  return awaitable(client::send_command(handle, std::move(message)));
}

}  // namespace zento::python
