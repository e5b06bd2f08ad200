/*
 * Python awaitables for sending to a client: send_message_async encodes an AppMain command into a
 * frame with its message id, then send_bytes_async wraps client::send_bytes for that handle as an
 * awaitable.
 */
#include "python/zento/client_awaitable.h"

#include "client/command_frame.h"

namespace zento::python {

bind::PyResult<bind::Object> send_bytes_async(const client::ClientHandle& handle, std::vector<std::uint8_t> bytes,
                                              std::uint32_t msg_id) {
  return awaitable(client::send_bytes(handle, std::move(bytes), msg_id));
}

bind::PyResult<bind::Object> send_message_async(const client::ClientHandle& handle, zento_proto::AppMain message) {
  auto encoded = client::encode_command(std::move(message));
  return send_bytes_async(handle, std::move(encoded.frame), encoded.msg_id);
}

}  // namespace zento::python
