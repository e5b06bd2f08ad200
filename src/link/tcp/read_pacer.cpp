#include "link/tcp/read_pacer.h"

#include "core/lazy.h"
#include "data/eeg_batching.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace zento::link {

namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::experimental::as_tuple;

// How long after a command its reply may still be on the way.
constexpr auto kReplyWindow = 500ms;
// The longest hold: other messages (IMU rows, replies to nobody's command) wait at most this long.
constexpr auto kMaxHold = 50ms;
// Holds shorter than this save nothing worth a timer.
constexpr auto kMinHold = 4ms;
// A hold ends this long before the batch is due, and earlier by a share of the time left: the rate
// is measured between reads, some of which bring what gathered in a hold, so it may be off by a
// fifth and the due time by as large a share of the time to it; and a frame read at the end of a
// hold may itself complete the batch.
constexpr auto kDueMargin = 3ms;
constexpr int kDueShare = 4;  // the share: a quarter of the time left
// What may gather in a hold: reads stay well below the size that is logged as unusual.
constexpr double kHoldBytes = kLargeRead / 2;
// The share of the expected bytes the low-water mark is set to near the due time.
constexpr double kMarkShare = 0.98;
// The rates are measured over windows at least this long.
constexpr auto kRateWindow = 250ms;

// Raises the socket's receive low-water mark for its life: no arrival makes the socket readable
// until `bytes` are in it, or, for 0, until half its receive buffer is full (the kernel's cap, so a
// peer flooding the connection still ends the hold). The peer closing or an error is reported
// whatever the mark.
class LowWaterRaised {
 public:
  LowWaterRaised(int fd, std::size_t bytes) : fd_(fd) {
    set(bytes == 0 ? std::numeric_limits<int>::max() : static_cast<int>(std::min<std::size_t>(bytes, std::numeric_limits<int>::max())));
  }
  ~LowWaterRaised() { set(1); }
  LowWaterRaised(const LowWaterRaised&) = delete;
  LowWaterRaised& operator=(const LowWaterRaised&) = delete;

 private:
  void set(int bytes) const { ::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes); }
  int fd_;
};

// When the batch in the making began, as first seen by any connection's reader. Batching is
// process-wide, so with several streaming headsets a batch is due N times as often, and the
// samples buffered tell too little: the other readers may be holding frames in their sockets that
// bring the batch closer than the count says. When its predecessor was completed does not depend
// on them: every reader reads each frame as it comes near the due time, so the reader whose read
// completes a batch sees it at once.
struct BatchStart {
  std::uint64_t first_sample = std::numeric_limits<std::uint64_t>::max();  // in the count of all samples
  ReadPacer::Clock::time_point seen_at{};
  std::size_t buffered_then = 0;  // samples buffered toward the batch at that time
};

struct BatchStartSeen {
  std::mutex mutex;
  BatchStart start;
};

const core::Lazy<BatchStartSeen> BATCH_START_SEEN([] { return new BatchStartSeen(); });

// The start of the batch `progress` stands in, noting `now` as the time it was seen if this is the
// first look at it.
BatchStart batch_start(ReadPacer::Clock::time_point now, const data::EegBatchProgress& progress) {
  const std::uint64_t first_sample = progress.samples_total - progress.buffered;
  BatchStartSeen& seen = *BATCH_START_SEEN;
  std::lock_guard lock(seen.mutex);
  if (seen.start.first_sample != first_sample) seen.start = {first_sample, now, progress.buffered};
  return seen.start;
}

}  // namespace

ReadPacer::Hold ReadPacer::hold_for(Clock::time_point now, std::size_t bytes) {
  const data::EegBatchProgress progress = data::eeg_batch_progress();
  const BatchStart start = batch_start(now, progress);
  const bool new_samples = progress.samples_total != last_total_;
  last_total_ = progress.samples_total;

  window_bytes_ += bytes;
  if (window_start_ == Clock::time_point{} || now - window_start_ > 4 * kRateWindow) {
    // First read, or a stream that paused: measure afresh.
    window_start_ = now;
    window_start_total_ = progress.samples_total;
    window_start_here_ = progress.samples_here;
    window_bytes_ = 0;
    rate_ = byte_rate_ = sole_bytes_per_sample_ = 0;
  } else if (now - window_start_ >= kRateWindow) {
    const double seconds = std::chrono::duration<double>(now - window_start_).count();
    const std::uint64_t samples = progress.samples_total - window_start_total_;
    rate_ = static_cast<double>(samples) / seconds;
    byte_rate_ = static_cast<double>(window_bytes_) / seconds;
    const bool sole = samples > 0 && progress.samples_here - window_start_here_ == samples;
    sole_bytes_per_sample_ = sole ? static_cast<double>(window_bytes_) / static_cast<double>(samples) : 0;
    window_start_ = now;
    window_start_total_ = progress.samples_total;
    window_start_here_ = progress.samples_here;
    window_bytes_ = 0;
  }

  if (!new_samples || rate_ <= 0 || progress.buffered >= progress.batch_length) return {};
  if (reply_awaited(now)) return {};
  const auto time_of = [this](std::size_t samples) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(samples) / rate_));
  };
  const std::size_t to_go = progress.batch_length - progress.buffered;
  if (sole_bytes_per_sample_ > 0 && time_of(to_go) <= kMaxHold) {
    // The only streaming connection: its samples are the batch's, so the bytes up to the frame that
    // completes it are known. The mark is set to the bytes of the samples to come but one, and one
    // byte more: the completing frame brings them, the frame before it does not. A frame cut at
    // either end of the rate window skews the bytes per sample by a fraction of a percent; the
    // mark is lowered by a little more.
    const double before_last = static_cast<double>(to_go - 1) * sole_bytes_per_sample_ * kMarkShare;
    if (before_last < kHoldBytes) return {kMaxHold, static_cast<std::size_t>(before_last) + 1};
  }
  // The earlier of what the batch's start and what the samples buffered tell.
  const std::size_t to_go_then = progress.batch_length - std::min(start.buffered_then, progress.batch_length);
  const auto due = std::min(start.seen_at + time_of(to_go_then) - now, time_of(to_go));
  auto hold = std::min<Clock::duration>(due - due / kDueShare - kDueMargin, kMaxHold);
  if (byte_rate_ > 0) {
    hold = std::min(hold, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kHoldBytes / byte_rate_)));
  }
  if (hold < kMinHold) return {};
  return {hold};
}

bool ReadPacer::reply_awaited(Clock::time_point now) const {
  const Clock::rep sent = last_command_.load();
  return sent != 0 && now - Clock::time_point(Clock::duration(sent)) < kReplyWindow;
}

core::Task<void> ReadPacer::hold_after_read(asio::ip::tcp::socket& socket, std::size_t bytes) {
  // A command sent before this store is seen by hold_for; one sent after it sees `holding_` and
  // posts its cancel to this loop, where it runs after the wait below has begun.
  holding_.store(true);
  const Hold hold = hold_for(Clock::now(), bytes);
  if (hold.longest == Clock::duration::zero()) {
    holding_.store(false);
    co_return;
  }
  {
    LowWaterRaised quiet(socket.native_handle(), hold.until_bytes);
    timer_.expires_after(hold.longest);
    if (hold.until_bytes == 0) {
      co_await timer_.async_wait(as_tuple(asio::use_awaitable));
    } else {
      // Whichever ends first cancels the other.
      co_await (timer_.async_wait(as_tuple(asio::use_awaitable)) ||
                socket.async_wait(asio::ip::tcp::socket::wait_read, as_tuple(asio::use_awaitable)));
    }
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
