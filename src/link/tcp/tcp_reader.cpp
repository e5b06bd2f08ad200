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

// Reads this large are logged: ordinary traffic is far smaller.
constexpr std::size_t kLargeRead = 20'480;

// The deadline of the reads (link_time_limits().read_timeout, five seconds), counted from the last
// data or from a given later moment. One timer serves every read: it is armed for the timeout
// after the last data and, when it fires early because data came meanwhile, re-armed from there,
// so a busy stream costs one timer wait per timeout rather than one per read. A changed timeout
// applies from the next data on. When the deadline passes, the watchdog notes that it fired and
// cancels the reader's wait; the reader asks fired() after every wait that brought no data,
// whatever the wait returned, so an expiry is never lost behind a wait that returned well, nor
// told from an abort by the error code that both cancels give. Its handler and the reading task
// run on the task's executor, one at a time; `stopped` keeps a late handler away from a socket the
// task no longer reads.
class ReadWatchdog : public std::enable_shared_from_this<ReadWatchdog> {
 public:
  using Clock = std::chrono::steady_clock;

  ReadWatchdog(asio::any_io_executor executor, asio::ip::tcp::socket& socket) : timer_(executor), socket_(socket) {}

  // A whole timeout from `from`.
  void start(Clock::time_point from = Clock::now()) {
    limit_ = link_time_limits().read_timeout;
    since_ = from;
    fired_ = false;
    arm();
  }
  // A read returned data: the next read has the whole timeout from now.
  void saw_data() {
    since_ = Clock::now();
    // The deadline passed on the pass that brought the data, or the timeout changed.
    if (fired_ || limit_ != link_time_limits().read_timeout) start(since_);
  }
  // Where the current timeout runs from.
  Clock::time_point since() const { return since_; }
  // The deadline passed with no data: the watchdog cancelled the wait and waits no more.
  bool fired() const { return fired_; }
  void stop() {
    stopped_ = true;
    timer_.cancel();
  }

 private:
  void arm() {
    timer_.expires_at(since_ + limit_);
    timer_.async_wait([self = shared_from_this()](std::error_code ec) { self->on_timer(ec); });
  }
  void on_timer(std::error_code ec) {
    if (ec || stopped_) return;
    if (Clock::now() < since_ + limit_) return arm();
    fired_ = true;
    std::error_code ignored;
    socket_.cancel(ignored);
  }

  asio::steady_timer timer_;
  asio::ip::tcp::socket& socket_;
  Clock::time_point since_;
  std::chrono::milliseconds limit_{};
  bool fired_ = false;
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
  if (!control_) return;
  // Noted before the count drops: a reader that finds no suspension held sees when it ended.
  control_->resumed_at_.store(Clock::now().time_since_epoch().count());
  control_->held_.fetch_sub(1);
}

core::Task<void> tcp_reader_task(std::shared_ptr<SocketHalf> read_half, core::BroadcastSender<Chunk> data_tx,
                                 std::shared_ptr<StreamParser> parser, std::shared_ptr<const ReadTimeoutControl> timeout,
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

  for (;;) {
    // Wait until the socket is readable, then read what it holds, however little: a read is never
    // tried on an empty socket only to fail and wait anyway, and never waits for more. Asio re-arms
    // the socket in epoll for every wait, one system call per read; its async read would trade that
    // for a read that fails on the emptied socket after each one, at the same cost.
    auto [ec] = co_await socket.async_wait(asio::ip::tcp::socket::wait_read, as_tuple(asio::use_awaitable));
    // An abort of the reader (a disconnect) cancelled the wait, or came as it completed: end here,
    // without a reason, as an aborted reader does, rather than at a later wait it would miss.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw std::system_error(asio::error::operation_aborted);
    }
    std::size_t n = 0;
    if (!ec) n = socket.read_some(asio::buffer(buffer), ec);
    if (n > 0) {
      watchdog->saw_data();
      if (n >= kLargeRead) ZLOG_WARN_LIMITED(logs.large_read, log::targets::kTcpClient, "tcp read {} bytes", n);
      deliver(std::span(buffer).first(n), *parser, data_tx, logs);
      continue;
    }
    if (watchdog->fired()) {
      if (timeout->suspended()) {
        ZLOG_DEBUG(log::targets::kTcpClient, "MCU DFU in progress, continue waiting for data");
        watchdog->start();
        continue;
      }
      // A suspension that ended after this timeout began leaves the reader a whole timeout from
      // its end.
      if (const auto resumed = timeout->resumed_at(); resumed > watchdog->since()) {
        watchdog->start(resumed);
        continue;
      }
      ZLOG_WARN(log::targets::kTcpClient, "TCP read timeout occurred");
      raise_exit_reason(TcpExitReason::Timeout);
      co_return;
    }
    if (!ec || ec == asio::error::would_block || ec == asio::error::try_again) continue;
    breaker->note_peer_end();
    if (ec == asio::error::eof) {
      ZLOG_WARN(log::targets::kTcpClient, "Connection closed by peer.");
      raise_exit_reason(TcpExitReason::Disconnected);
      co_return;
    }
    raise_exit_reason(TcpExitReason::ConnectionError);
    ZLOG_WARN(log::targets::kTcpClient, "Failed to read: {}", ec.message());
    co_return;
  }
}

}  // namespace zento::link
