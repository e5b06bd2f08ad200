// The methods that ZentoClient and PyTcpClient share: the constructor, start_data_stream,
// send_command and the two disconnects. `C` is a class's native value, which holds the client
// handle as `handle`; each template only unwraps it.
#pragma once

#include "proto/msg_parser.h"
#include "python/bind/borrow.h"
#include "python/bind/signature.h"
#include "python/client/client_awaitable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zento::python {

// Refuses any address text that is not an IP literal with a panic (the constructors' contract).
client::ClientHandle new_client_handle(const std::string& addr, std::uint16_t port);
// Connects and starts parsing with a copy of `parser`, which is taken now.
bind::PyResult<bind::Object> start_data_stream_async(const client::ClientHandle& handle,
                                                     const proto::MessageParser& parser);
bind::PyResult<bind::Object> disconnect_async(const client::ClientHandle& handle);
bind::PyResult<void> disconnect_blocking(const client::ClientHandle& handle);

namespace client_methods {

// The parameters of the shared methods, the same in both classes.
inline constexpr bind::Param kConstructorParams[] = {{"addr"}, {"port"}};
inline constexpr bind::Param kStartDataStreamParams[] = {{"py_parser"}};
inline constexpr bind::Param kSendCommandParams[] = {{"msg_id"}, {"data"}};

template <class C>
C construct(std::string addr, std::uint16_t port) {
  return C{new_client_handle(addr, port)};
}

template <class C>
bind::PyResult<bind::Object> start_data_stream(bind::Shared<C> self, bind::Mut<proto::MessageParser> py_parser) {
  return start_data_stream_async(self->handle, *py_parser);
}

// The bytes go out unchanged, without framing; MSG_ID_COUNTER is not touched.
template <class C>
bind::PyResult<bind::Object> send_command(bind::Shared<C> self, std::uint32_t msg_id, std::vector<std::uint8_t> data) {
  return send_bytes_async(self->handle, std::move(data), msg_id);
}

template <class C>
bind::PyResult<bind::Object> disconnect_tcp(bind::Shared<C> self) {
  return disconnect_async(self->handle);
}

template <class C>
bind::PyResult<void> disconnect_tcp_blocking(bind::Shared<C> self) {
  return disconnect_blocking(self->handle);
}

}  // namespace client_methods

}  // namespace zento::python
