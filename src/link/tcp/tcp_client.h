// The host end of one TCP connection to a headset. The reader task (tcp_reader.h) reads the
// socket on the connection's event loop and feeds every chunk to the parser that start_listen put
// in place, and to the client's raw-chunk broadcast channel. All operations run under the client
// lock (SharedTcpClient), which is what gives access to the fields.
#pragma once

#include "core/async_mutex.h"
#include "core/broadcast.h"
#include "core/result.h"
#include "core/task.h"
#include "link/device_link.h"
#include "link/io_error.h"
#include "link/tcp/connection_breaker.h"
#include "link/tcp/socket_half.h"
#include "link/tcp/stream_parser.h"
#include "link/tcp/tcp_reader.h"
#include "proto/msg_parser.h"

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zento::link {

class TcpClient : public DeviceLink {
 public:
  static constexpr std::size_t kChunkSlots = 16'384;

  TcpClient(asio::ip::address addr, std::uint16_t port);
  TcpClient(TcpClient&&) = default;

  const asio::ip::address& addr() const { return addr_; }
  std::uint16_t port() const { return port_; }
  std::shared_ptr<ConnectionBreaker> breaker() const { return breaker_; }

  core::Task<Result<void, IoError>> tcp_connect();
  // Puts `parser` in place of the connection's parser, from the next chunk on; works connected
  // or not.
  void start_listen(proto::MessageParser parser);
  ChunkReceiver subscribe_data_stream() override;
  core::Task<Result<void, IoError>> tcp_send(std::vector<std::uint8_t> bytes);
  core::Task<Result<void, IoError>> send_frame(std::vector<std::uint8_t> frame) override {
    return tcp_send(std::move(frame));
  }
  // The breaker is attached exactly while the socket halves are stored; a connection the peer
  // closed or reset is no longer connected although its halves stay until a disconnect.
  bool connected() const override { return breaker_->attached() && !breaker_->peer_ended(); }
  void abort_tcp_tasks();
  // Fails with "TCP writer shutdown failed: {}"; the socket is closed either way. A connection
  // the peer already ended has nothing left to shut down: that is no failure.
  core::Task<Result<void, std::string>> tcp_disconnect();

  // The current connection's reader; it ends when the connection does (peer closed, read failed,
  // disconnect). Empty before the first connect.
  core::JoinHandle<void> reader_task() const { return reader_task_; }

  // Holds off the read timeout of this client's readers, the current one and any later one,
  // until the suspension is dropped.
  ReadTimeoutControl::Suspension suspend_read_timeout() { return read_timeout_->suspend(); }

  // A second value for the firmware-update writer: same address, socket halves and channel, no
  // tasks. It sends through the same write half, whose lock keeps its frames whole among the
  // client's.
  TcpClient writer_copy() const;

 private:
  TcpClient(const TcpClient&) = default;

  // Releases both halves of a connection whose reader ended by itself.
  core::Task<void> drop_stale_connection(SocketHalf::Guard& write);

  asio::ip::address addr_;
  std::uint16_t port_;
  std::shared_ptr<SocketHalf> read_half_;
  std::shared_ptr<SocketHalf> write_half_;
  core::BroadcastSender<Chunk> data_tx_;
  core::JoinHandle<void> reader_task_;
  std::shared_ptr<StreamParser> parser_;
  std::shared_ptr<ConnectionBreaker> breaker_;
  std::shared_ptr<ReadTimeoutControl> read_timeout_;
};

// The shared client: a fair async mutex (the client lock) around one TcpClient. Copies share it.
using SharedTcpClient = core::AsyncMutex<TcpClient>;

// Builds the shared client from an IP literal and a port; opens no socket. The error says what is
// wrong with the address text.
Result<SharedTcpClient, std::string> make_tcp_client(std::string_view addr, std::uint16_t port);

}  // namespace zento::link
