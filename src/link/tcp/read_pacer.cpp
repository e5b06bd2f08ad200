#include "link/tcp/read_pacer.h"

#include "data/eeg_batching.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>

#include <algorithm>

namespace zento::link {

namespace {

using namespace std::chrono_literals;

// How long after a command its reply may still be on the way.
constexpr auto kReplyWindow = 500ms;
// The longest hold: other messages (IMU rows, replies to nobody's command) wait at most this long.
constexpr auto kMaxHold = 50ms;
// Holds shorter than this save nothing worth a timer.
constexpr auto kMinHold = 4ms;
// The reader wakes this long, plus a fifth of the time left, before the batch is due, so that a
// stream running a little faster than measured still finds it reading.
constexpr auto kDueMargin = 2ms;
// The sample rate is measured over windows at least this long.
constexpr auto kRateWindow = 250ms;

}  // namespace

ReadPacer::Clock::duration ReadPacer::hold_for(Clock::time_point now) {
  const data::EegBatchProgress progress = data::eeg_batch_progress();
  const bool new_samples = progress.samples_total != last_total_;
  last_total_ = progress.samples_total;

  if (window_start_ == Clock::time_point{} || now - window_start_ > 4 * kRateWindow) {
    // First read, or a stream that paused: measure afresh.
    window_start_ = now;
    window_start_total_ = progress.samples_total;
    rate_ = 0;
  } else if (now - window_start_ >= kRateWindow) {
    rate_ = static_cast<double>(progress.samples_total - window_start_total_) /
            std::chrono::duration<double>(now - window_start_).count();
    window_start_ = now;
    window_start_total_ = progress.samples_total;
  }

  if (!new_samples || rate_ <= 0 || progress.buffered >= progress.batch_length) return Clock::duration::zero();
  if (reply_awaited(now)) return Clock::duration::zero();
  const auto due = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(progress.batch_length - progress.buffered) / rate_));
  const auto hold = std::min<Clock::duration>(due - due / 5 - kDueMargin, kMaxHold);
  return hold < kMinHold ? Clock::duration::zero() : hold;
}

bool ReadPacer::reply_awaited(Clock::time_point now) const {
  const Clock::rep sent = last_command_.load();
  return sent != 0 && now - Clock::time_point(Clock::duration(sent)) < kReplyWindow;
}

core::Task<void> ReadPacer::hold_after_read() {
  // A command sent before this store is seen by hold_for; one sent after it sees `holding_` and
  // posts its cancel to this loop, where it runs after the wait below has begun.
  holding_.store(true);
  const auto hold = hold_for(Clock::now());
  if (hold == Clock::duration::zero()) {
    holding_.store(false);
    co_return;
  }
  timer_.expires_after(hold);
  co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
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
