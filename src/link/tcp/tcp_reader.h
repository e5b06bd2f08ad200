// The background task of a connected TcpClient: the reader reads the socket when it is readable,
// hands every chunk to the connection's parser, in the read buffer itself, and publishes it on the
// raw-chunk channel when someone subscribed.
#pragma once

#include "core/hook.h"
#include "core/lazy.h"
#include "core/task.h"
#include "link/device_link.h"
#include "link/tcp/link_runtime.h"
#include "link/tcp/read_pacer.h"
#include "link/tcp/socket_half.h"
#include "link/tcp/stream_parser.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zento::link {

constexpr std::size_t kReadBufferSize = 81'920;
constexpr std::chrono::seconds kReadTimeout{5};

enum class TcpExitReason : std::uint8_t { Normal = 0, Disconnected = 1, Timeout = 2, ConnectionError = 3 };

// Told why a reader ended by itself. Nothing in the module installs a callable.
extern const core::Lazy<core::Hook<void(std::uint8_t)>> TCP_EXIT_CALLBACK;

// 1 while a firmware update of the MCU is under way: the device may then stay silent for long.
inline std::atomic<std::uint8_t> MCU_DFU_IN_PROGRESS{0};

// Runs on the lease's loop until the peer closes, the read times out, a read fails, or it is aborted.
core::Task<void> tcp_reader_task(std::shared_ptr<SocketHalf> read_half, core::BroadcastSender<Chunk> data_tx,
                                 std::shared_ptr<StreamParser> parser, std::shared_ptr<ReadPacer> pacer,
                                 LoopLease loop);

}  // namespace zento::link
