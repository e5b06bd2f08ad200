#include "link/tcp/read_pacer.h"

#include "data/eeg_batching.h"
#include "link/tcp/tcp_reader.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <limits>

namespace zento::link {

namespace {

using namespace std::chrono_literals;

// How long after a command its reply may still be on the way.
constexpr auto kReplyWindow = 500ms;
// The longest hold: other messages (IMU rows, replies to nobody's command) wait at most this long.
constexpr auto kMaxHold = 50ms;
// Holds shorter than this save nothing worth a timer.
constexpr auto kMinHold = 4ms;
// A hold ends halfway to the batch's due time, and this long before that: frames come in bursts
// and the rate is measured, so the batch-completing frame may come well before it is expected.
// Within twice this of the due time every frame is read as it comes.
constexpr auto kDueMargin = 10ms;
// What may gather in a hold: reads stay well below the size that is logged as unusual.
constexpr double kHoldBytes = kLargeRead / 2;
// The rates are measured over windows at least this long.
constexpr auto kRateWindow = 250ms;

// Raises the socket's receive low-water mark for its life: no arrival makes the socket readable
// until half its receive buffer is full (the kernel's cap), so a peer flooding the connection still
// ends the hold. The peer closing or an error is reported whatever the mark.
class LowWaterRaised {
 public:
  explicit LowWaterRaised(int fd) : fd_(fd) { set(std::numeric_limits<int>::max()); }
  ~LowWaterRaised() { set(1); }
  LowWaterRaised(const LowWaterRaised&) = delete;
  LowWaterRaised& operator=(const LowWaterRaised&) = delete;

 private:
  void set(int bytes) const { ::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes); }
  int fd_;
};

}  // namespace

ReadPacer::Clock::duration ReadPacer::hold_for(Clock::time_point now, std::size_t bytes) {
  const data::EegBatchProgress progress = data::eeg_batch_progress();
  const bool new_samples = progress.samples_total != last_total_;
  last_total_ = progress.samples_total;

  window_bytes_ += bytes;
  if (window_start_ == Clock::time_point{} || now - window_start_ > 4 * kRateWindow) {
    // First read, or a stream that paused: measure afresh.
    window_start_ = now;
    window_start_total_ = progress.samples_total;
    window_bytes_ = 0;
    rate_ = byte_rate_ = 0;
  } else if (now - window_start_ >= kRateWindow) {
    const double seconds = std::chrono::duration<double>(now - window_start_).count();
    rate_ = static_cast<double>(progress.samples_total - window_start_total_) / seconds;
    byte_rate_ = static_cast<double>(window_bytes_) / seconds;
    window_start_ = now;
    window_start_total_ = progress.samples_total;
    window_bytes_ = 0;
  }

  if (!new_samples || rate_ <= 0 || progress.buffered >= progress.batch_length) return Clock::duration::zero();
  if (reply_awaited(now)) return Clock::duration::zero();
  const auto due = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(progress.batch_length - progress.buffered) / rate_));
  auto hold = std::min<Clock::duration>(due / 2 - kDueMargin, kMaxHold);
  if (byte_rate_ > 0) {
    hold = std::min(hold, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kHoldBytes / byte_rate_)));
  }
  return hold < kMinHold ? Clock::duration::zero() : hold;
}

bool ReadPacer::reply_awaited(Clock::time_point now) const {
  const Clock::rep sent = last_command_.load();
  return sent != 0 && now - Clock::time_point(Clock::duration(sent)) < kReplyWindow;
}

core::Task<void> ReadPacer::hold_after_read(int fd, std::size_t bytes) {
  // A command sent before this store is seen by hold_for; one sent after it sees `holding_` and
  // posts its cancel to this loop, where it runs after the wait below has begun.
  holding_.store(true);
  const auto hold = hold_for(Clock::now(), bytes);
  if (hold == Clock::duration::zero()) {
    holding_.store(false);
    co_return;
  }
  {
    LowWaterRaised quiet(fd);
    timer_.expires_after(hold);
    co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  holding_.store(false);
  // An abort of the reader cancelled the wait: end here rather than at a later wait it would miss.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    throw std::system_error(asio::error::operation_aborted);
  }
}

void ReadPacer::command_sent() {
  last_command_.store(Clock::now().time_since_epoch().count());
  if (holding_.load()) {
    asio::post(loop_, [self = shared_from_this()] { self->timer_.cancel(); });
  }
}

}  // namespace zento::link
