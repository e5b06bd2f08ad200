#include "link/tcp/tcp_reader.h"

#include "core/log.h"
#include "core/log_format.h"
#include "core/log_throttle.h"
#include "core/log_targets.h"
#include "link/link_time_limits.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <tuple>
#include <utility>

namespace zento::link {

constinit const core::Lazy<core::Hook<void(std::uint8_t)>> TCP_EXIT_CALLBACK{
    [] { return new core::Hook<void(std::uint8_t)>(); }};

namespace {

using asio::experimental::as_tuple;

void raise_exit_reason(TcpExitReason reason) {
  (*TCP_EXIT_CALLBACK)(static_cast<std::uint8_t>(reason));
}

// The deadline of each read (link_time_limits().read_timeout, five seconds). One timer serves every read: it is
// armed for the timeout after the last read and, when it fires early because data came meanwhile,
// re-armed from there, so a busy stream costs one timer wait per timeout rather than one per read.
// A changed timeout applies from the next data on. Its handler and the reading task run on the
// task's strand; `stopped` keeps a late handler away from a socket the task no longer reads.
class ReadWatchdog : public std::enable_shared_from_this<ReadWatchdog> {
 public:
  ReadWatchdog(asio::any_io_executor strand, asio::ip::tcp::socket& socket) : timer_(strand), socket_(socket) {}

  void start() {
    limit_ = link_time_limits().read_timeout;
    last_read_ = std::chrono::steady_clock::now();
    expired_ = false;
    arm();
  }
  // A read returned data: the next read has the whole timeout from now.
  void saw_data() {
    last_read_ = std::chrono::steady_clock::now();
    // The deadline passed on the pass that brought the data, or the timeout changed.
    if (expired_ || limit_ != link_time_limits().read_timeout) start();
  }
  bool expired() const { return expired_; }
  void stop() {
    stopped_ = true;
    timer_.cancel();
  }

 private:
  void arm() {
    timer_.expires_at(last_read_ + limit_);
    timer_.async_wait([self = shared_from_this()](std::error_code ec) { self->on_timer(ec); });
  }
  void on_timer(std::error_code ec) {
    if (ec || stopped_) return;
    if (std::chrono::steady_clock::now() < last_read_ + limit_) return arm();
    expired_ = true;
    socket_.cancel();
  }

  asio::steady_timer timer_;
  asio::ip::tcp::socket& socket_;
  std::chrono::steady_clock::time_point last_read_;
  std::chrono::milliseconds limit_{};
  bool expired_ = false;
  bool stopped_ = false;
};

// The per-read records of one connection: a peer that floods it drives one per read.
struct ReadLogs {
  log::Throttle large_read, unsent;
};

// One read's bytes: to the connection's parser, in place, and to the raw-chunk subscribers, if
// any; a copy is made only for them.
void deliver(std::span<const std::uint8_t> bytes, StreamParser& parser, core::BroadcastSender<Chunk>& data_tx,
             ReadLogs& logs) {
  const auto listening = parser.current();
  const bool subscribed = data_tx.receiver_count() > 0 && data_tx.send(Chunk(bytes.begin(), bytes.end())) > 0;
  if (listening) {
    listening->receive_data(bytes);
  } else if (!subscribed) {
    ZLOG_ERROR_LIMITED(logs.unsent, log::targets::kTcpClient, "Failed to send message: {}", log::decimal(bytes));
  }
}

}  // namespace

ReadTimeoutControl::Suspension::Suspension(std::shared_ptr<ReadTimeoutControl> control) : control_(std::move(control)) {
  control_->held_.fetch_add(1);
}

ReadTimeoutControl::Suspension::~Suspension() {
  if (control_) control_->held_.fetch_sub(1);
}

core::Task<void> tcp_reader_task(std::shared_ptr<SocketHalf> read_half, core::BroadcastSender<Chunk> data_tx,
                                 std::shared_ptr<StreamParser> parser, std::shared_ptr<ReadPacer> pacer,
                                 std::shared_ptr<const ReadTimeoutControl> timeout,
                                 std::shared_ptr<ConnectionBreaker> breaker, LoopLease /*loop*/) {
  std::vector<std::uint8_t> buffer(kReadBufferSize);
  ReadLogs logs;
  auto half = co_await read_half->lock();
  if (!half->has_value()) {
    ZLOG_INFO(log::targets::kTcpClient, "No active stream.");
    co_return;
  }
  auto& socket = **half;
  std::error_code mode_ec;
  socket.non_blocking(true, mode_ec);  // reads below return would_block instead of waiting

  auto watchdog = std::make_shared<ReadWatchdog>(co_await asio::this_coro::executor, socket);
  watchdog->start();
  struct StopWatchdog {
    ReadWatchdog& w;
    ~StopWatchdog() { w.stop(); }
  } stop_watchdog{*watchdog};

  const int fd = socket.native_handle();
  for (std::size_t last = 0;;) {
    // Wait until the socket is readable, then read what is there: a read is never tried on an
    // empty socket only to fail and wait anyway. The pacer lets frames gather first, unless the
    // last read filled the buffer (more is waiting).
    const ReadPacer::Hold hold = last == buffer.size() ? ReadPacer::Hold{} : pacer->begin_hold(socket, last);
    auto [ec] = co_await socket.async_wait(asio::ip::tcp::socket::wait_read, as_tuple(asio::use_awaitable));
    ec = pacer->end_hold(ec);
    std::size_t n = 0;
    if (!ec) n = socket.read_some(asio::buffer(buffer.data(), std::min(buffer.size(), pacer->read_allowance(fd))), ec);
    // An abort of the reader cancelled the wait: end here rather than at a later wait it would
    // miss.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw std::system_error(asio::error::operation_aborted);
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
    last = n;
    if (!ec && n > 0) {
      watchdog->saw_data();
      // What a hold let gather is ordinary traffic, however large.
      if (n >= hold.until_bytes + kLargeRead) ZLOG_WARN_LIMITED(logs.large_read, log::targets::kTcpClient, "tcp read {} bytes", n);
      deliver(std::span(buffer).first(n), *parser, data_tx, logs);
    }
    pacer->read_done();  // the samples read are buffered by now
    if (!ec) continue;
    if (watchdog->expired()) {
      if (timeout->suspended()) {
        ZLOG_DEBUG(log::targets::kTcpClient, "MCU DFU in progress, continue waiting for data");
        watchdog->start();
        continue;
      }
      ZLOG_WARN(log::targets::kTcpClient, "TCP read timeout occurred");
      raise_exit_reason(TcpExitReason::Timeout);
      co_return;
    }
    if (ec == asio::error::eof) {
      breaker->note_peer_end();
      ZLOG_WARN(log::targets::kTcpClient, "Connection closed by peer.");
      raise_exit_reason(TcpExitReason::Disconnected);
      co_return;
    }
    if (ec == asio::error::operation_aborted) {
      // Cancelled by an abort of this task: end without a reason, as an aborted reader does.
      throw std::system_error(ec);
    }
    breaker->note_peer_end();
    raise_exit_reason(TcpExitReason::ConnectionError);
    ZLOG_WARN(log::targets::kTcpClient, "Failed to read: {}", ec.message());
    co_return;
  }
}

}  // namespace zento::link
