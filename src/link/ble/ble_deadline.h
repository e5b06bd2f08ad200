// Every central operation runs under a deadline, so a peripheral or a platform that stops
// answering ends the operation with an error instead of holding its caller for ever.
#pragma once

#include "core/task.h"
#include "link/ble/central.h"
#include "link/link_time_limits.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

namespace zento::link::ble {

// Ten seconds unless tests changed the link's time limits.
inline std::chrono::milliseconds operation_deadline() { return link_time_limits().ble_operation; }
// Connecting includes the discovery of every service, which takes several round trips.
inline constexpr std::chrono::seconds kConnectDeadline{30};

// Runs `op`; when `limit` passes first, `op` is cancelled and the result is "Operation timed out".
template <class T>
core::Task<BleResult<T>> within(std::chrono::steady_clock::duration limit, core::Task<BleResult<T>> op) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  co_return Err{BleError{"Operation timed out"}};
}

}  // namespace zento::link::ble
