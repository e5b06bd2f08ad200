#include "link/tcp/tcp_client.h"

#include "core/log.h"
#include "link/tcp/ip_literal.h"
#include "core/log_targets.h"
#include "link/tcp/tcp_reader.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/write.hpp>
#include <unistd.h>

namespace zento::link {

namespace {

using asio::experimental::as_tuple;
using asio::ip::tcp;

std::string socket_address_text(const asio::ip::address& addr, std::uint16_t port) {
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), port);
  return fmt::format("{}:{}", addr.to_string(), port);
}

}  // namespace

TcpClient::TcpClient(asio::ip::address addr, std::uint16_t port)
    : addr_(addr),
      port_(port),
      read_half_(std::make_shared<SocketHalf>()),
      write_half_(std::make_shared<SocketHalf>()),
      data_tx_(core::broadcast_channel<Chunk>(kChunkSlots).first),
      parser_(std::make_shared<StreamParser>()),
      breaker_(std::make_shared<ConnectionBreaker>()),
      read_timeout_(std::make_shared<ReadTimeoutControl>()) {}

TcpClient TcpClient::writer_copy() const {
  TcpClient copy(*this);
  copy.reader_task_ = {};
  copy.parser_ = std::make_shared<StreamParser>();
  return copy;
}

core::Task<void> TcpClient::drop_stale_connection(SocketHalf::Guard& write) {
  {
    auto read = co_await read_half_->lock();
    read->reset();
  }
  write->reset();
  breaker_->detach();
  reader_task_ = {};
}

core::Task<Result<void, IoError>> TcpClient::tcp_connect() {
  auto write = co_await write_half_->lock();
  if (write->has_value()) {
    // A reader that ended by itself (peer closed, silence, read error) leaves a dead socket:
    // connect anew instead of reporting the dead connection as established.
    if (!reader_task_.valid() || !reader_task_.is_finished()) {
      ZLOG_WARN(log::targets::kTcpClient, "Connection already exists.");
      co_return Result<void, IoError>();
    }
    co_await drop_stale_connection(write);
  }
  ZLOG_INFO(log::targets::kTcpClient, "Connecting to {}", fmt::format("{}:{}", addr_.to_string(), port_));

  // The socket lives on the loop that will read it.
  auto leased = lease_link_loop();
  if (!leased) co_return Err{IoError{std::make_error_code(std::errc::resource_unavailable_try_again), leased.error()}};
  LoopLease loop = std::move(leased).value();
  auto& context = loop.runtime().context();
  tcp::socket socket(context);
  auto [connect_ec] = co_await socket.async_connect(tcp::endpoint(addr_, port_), as_tuple(asio::use_awaitable));
  if (connect_ec) co_return Err{IoError::from(connect_ec)};
  ZLOG_DEBUG(log::targets::kTcpClient, "Connection established");

  auto [ready_ec] = co_await socket.async_wait(tcp::socket::wait_write, as_tuple(asio::use_awaitable));
  if (ready_ec) co_return Err{IoError::from(ready_ec)};

  // The halves are two descriptors of one socket, so reading and writing never share an object.
  // The reader takes the new one: the connect made the loop watch the first for writability too,
  // and every wait for readability on it would wake the loop at once, the socket being writable.
  int read_fd = ::dup(socket.native_handle());
  if (read_fd < 0) co_return Err{IoError::from(std::error_code(errno, std::system_category()))};
  tcp::socket reader(context);
  std::error_code assign_ec;
  reader.assign(addr_.is_v6() ? tcp::v6() : tcp::v4(), read_fd, assign_ec);
  if (assign_ec) {
    ::close(read_fd);
    co_return Err{IoError::from(assign_ec)};
  }
  breaker_->attach(socket.native_handle());
  {
    auto read = co_await read_half_->lock();
    read->emplace(std::move(reader));
  }
  write->emplace(std::move(socket));

  ZLOG_DEBUG(log::targets::kTcpClient, "tcp enable_listening");
  // The runtime is read before the lease moves into the task: the two arguments of one call are
  // evaluated in no fixed order.
  core::Runtime& reader_runtime = loop.runtime();
  reader_task_ = core::spawn_on(reader_runtime,
                                tcp_reader_task(read_half_, data_tx_, parser_, read_timeout_, breaker_, std::move(loop)));
  ZLOG_INFO(log::targets::kTcpClient, "Connected to {}", socket_address_text(addr_, port_));
  co_return Result<void, IoError>();
}

void TcpClient::start_listen(proto::MessageParser parser) {
  if (parser_->replace(std::move(parser))) {
    ZLOG_DEBUG(log::targets::kTcpClient, "Aborted old parsing task in start_listen");
  }
  ZLOG_DEBUG(log::targets::kTcpClient, "Starting receive tcp data");
  ZLOG_DEBUG(log::targets::kTcpClient, "tcp start_listen done");
}

ChunkReceiver TcpClient::subscribe_data_stream() {
  ZLOG_DEBUG(log::targets::kTcpClient, "tcp data stream subscribe");
  return data_tx_.subscribe();
}

core::Task<Result<void, IoError>> TcpClient::tcp_send(std::vector<std::uint8_t> bytes) {
  auto write = co_await write_half_->lock();
  if (!write->has_value() || breaker_->peer_ended()) {
    co_return Err{IoError{std::make_error_code(std::errc::not_connected), "No active connection"}};
  }
  // Asio sends with MSG_NOSIGNAL: a peer that closed yields EPIPE, never SIGPIPE.
  auto marked = breaker_->mark_write();
  auto [ec, written] = co_await asio::async_write(**write, asio::buffer(bytes), as_tuple(asio::use_awaitable));
  if (ec) co_return Err{IoError::from(ec)};
  co_return Result<void, IoError>();
}

void TcpClient::abort_tcp_tasks() {
  if (reader_task_.valid()) {
    reader_task_.abort();
    ZLOG_DEBUG(log::targets::kTcpClient, "Reading task aborted");
    reader_task_ = {};
  }
  if (parser_->replace(std::nullopt)) ZLOG_DEBUG(log::targets::kTcpClient, "Parsing task aborted");
}

core::Task<Result<void, std::string>> TcpClient::tcp_disconnect() {
  ZLOG_INFO(log::targets::kTcpClient, "Disconnecting from {}:{}", addr_.to_string(), port_);
  abort_tcp_tasks();
  ZLOG_INFO(log::targets::kTcpClient, "Stopping TCP stream for {}:{}", addr_.to_string(), port_);

  auto read = co_await read_half_->lock();  // waits until an aborted reader has let go
  if (read->has_value()) {
    ZLOG_DEBUG(log::targets::kTcpClient, "Reader closed");
    read->reset();
  }
  auto write = co_await write_half_->lock();
  if (write->has_value()) {
    std::error_code ec;
    // A connection the breaker already shut has nothing left to shut down.
    if (!breaker_->detach()) (*write)->shutdown(tcp::socket::shutdown_send, ec);
    write->reset();
    if (ec == asio::error::not_connected) {
      // The peer reset the connection: the socket is gone already.
      ZLOG_DEBUG(log::targets::kTcpClient, "Writer shutdown error: {}", ec.message());
    } else if (ec) {
      ZLOG_ERROR(log::targets::kTcpClient, "Writer shutdown error: {}", ec.message());
      co_return Err{fmt::format("TCP writer shutdown failed: {}", ec.message())};
    }
  }
  ZLOG_INFO(log::targets::kTcpClient, "TCP stream stopped for {}:{}", addr_.to_string(), port_);
  co_return Result<void, std::string>();
}

Result<SharedTcpClient, std::string> make_tcp_client(std::string_view addr, std::uint16_t port) {
  auto ip = parse_ip_literal(addr);
  if (!ip) return Err{std::move(ip).error()};
  return SharedTcpClient(*ip, port);
}

}  // namespace zento::link
