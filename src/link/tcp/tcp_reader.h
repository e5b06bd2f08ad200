// The background task of a connected TcpClient: the reader reads the socket as soon as it is
// readable, taking what it holds then and never waiting for more, hands every chunk to the
// connection's parser, in the read buffer itself, and publishes it on the raw-chunk channel when
// someone subscribed.
#pragma once

#include "core/hook.h"
#include "core/lazy.h"
#include "core/task.h"
#include "link/device_link.h"
#include "link/tcp/connection_breaker.h"
#include "link/tcp/link_runtime.h"
#include "link/tcp/socket_half.h"
#include "link/tcp/stream_parser.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace zento::link {

constexpr std::size_t kReadBufferSize = 81'920;
// Lets the owner of a connection hold off its reader's read timeout: while a suspension is held,
// a read that times out only starts a new wait, and once the last one is dropped the reader has a
// whole timeout from then on. A firmware update holds one for its whole life, since the device
// stays silent while it writes its flash and reboots; other connections keep their timeout.
class ReadTimeoutControl : public std::enable_shared_from_this<ReadTimeoutControl> {
 public:
  using Clock = std::chrono::steady_clock;

  class Suspension {
   public:
    explicit Suspension(std::shared_ptr<ReadTimeoutControl> control);
    Suspension(Suspension&&) noexcept = default;
    Suspension& operator=(Suspension&&) = delete;
    ~Suspension();

   private:
    std::shared_ptr<ReadTimeoutControl> control_;
  };

  Suspension suspend() { return Suspension(shared_from_this()); }
  bool suspended() const { return held_.load() > 0; }
  // When a suspension was last dropped; the clock's epoch while none was.
  Clock::time_point resumed_at() const { return Clock::time_point(Clock::duration(resumed_at_.load())); }

 private:
  std::atomic<std::uint32_t> held_{0};
  std::atomic<Clock::rep> resumed_at_{0};
};

enum class TcpExitReason : std::uint8_t { Normal = 0, Disconnected = 1, Timeout = 2, ConnectionError = 3 };

// Told why a reader ended by itself. Nothing in the module installs a callable.
extern const core::Lazy<core::Hook<void(std::uint8_t)>> TCP_EXIT_CALLBACK;

// Runs on the lease's loop until the peer closes, the read times out (unless `timeout` is
// suspended), a read fails, or it is aborted. A close or a failed read is the end of the
// connection, which it tells the breaker.
core::Task<void> tcp_reader_task(std::shared_ptr<SocketHalf> read_half, core::BroadcastSender<Chunk> data_tx,
                                 std::shared_ptr<StreamParser> parser, std::shared_ptr<const ReadTimeoutControl> timeout,
                                 std::shared_ptr<ConnectionBreaker> breaker, LoopLease loop);

}  // namespace zento::link
