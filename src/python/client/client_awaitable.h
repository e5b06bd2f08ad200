// Client exchanges as awaitable calls, and the send routine shared by every method that sends
// one prepared frame (ZentoClient's one-message methods, send_command of both client classes).
#pragma once

#include "python/bind/asyncio_bridge.h"
#include "client/client_session.h"

#include <type_traits>

namespace zento::python {

// An exchange's failure text becomes RuntimeError.
template <class T>
core::Task<bind::PyResult<T>> raising(core::Task<client::Outcome<T>> exchange) {
  auto outcome = co_await std::move(exchange);
  if (!outcome) co_return Err{bind::PyError::runtime_error(std::move(outcome).error())};
  if constexpr (std::is_void_v<T>) co_return bind::PyResult<void>();
  else co_return std::move(*outcome);
}

// The asyncio future of an exchange; the exchange's arguments were taken at the call.
template <class T>
bind::PyResult<bind::Object> awaitable(core::Task<client::Outcome<T>> exchange) {
  return bind::future_from(raising(std::move(exchange)));
}

// send_bytes_async: writes `bytes` under the client lock and resolves to `msg_id`.
bind::PyResult<bind::Object> send_bytes_async(const client::ClientHandle& handle, std::vector<std::uint8_t> bytes,
                                              std::uint32_t msg_id);

// A one-message method: the message is framed and logged now, so its id is consumed whether or
// not the awaitable ever runs; the send routine then writes it.
bind::PyResult<bind::Object> send_message_async(const client::ClientHandle& handle, zento_proto::AppMain message);

}  // namespace zento::python
