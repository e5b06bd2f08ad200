// One direction of a connected TCP socket behind its own async lock. The client keeps both halves;
// the reader keeps the read half locked for its life, so a write never waits for a read.
#pragma once

#include "core/async_mutex.h"

#include <asio/ip/tcp.hpp>

#include <optional>

namespace zento::link {

using SocketHalf = core::AsyncMutex<std::optional<asio::ip::tcp::socket>>;

}  // namespace zento::link
