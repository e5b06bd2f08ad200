#include "link/tcp/read_pacer.h"

#include "core/lazy.h"
#include "core/mutex.h"
#include "data/eeg_batching.h"

#include <asio/post.hpp>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace zento::link {

namespace {

using namespace std::chrono_literals;

// How long after a command its reply may still be on the way.
constexpr auto kReplyWindow = 500ms;
// The longest hold: other messages (IMU rows, replies to nobody's command) wait at most this long.
constexpr auto kMaxHold = 50ms;
// The longest hold of the only streaming connection, which waits for the frame that completes the
// batch: a batch at the device's fastest rate (125 ms) and some. Other messages wait as long.
constexpr auto kSoleHold = 150ms;
// Holds shorter than this save nothing worth a timer.
constexpr auto kMinHold = 4ms;
// What the only streaming connection may let gather: a batch at the device's fastest rate (some
// 30 KB) and some.
constexpr double kSoleHoldBytes = 2 * kLargeRead;
// A hold ends this long before the batch is due, and earlier by a share of the time left: the rate
// is measured between reads, some of which bring what gathered in a hold, so it may be off by a
// fifth and the due time by as large a share of the time to it; and a frame read at the end of a
// hold may itself complete the batch.
constexpr auto kDueMargin = 3ms;
constexpr int kDueShare = 4;  // the share: a quarter of the time left
// What may gather in a hold: reads stay well below the size that is logged as unusual.
constexpr double kHoldBytes = kLargeRead / 2;
// The rates are measured over windows at least this long.
constexpr auto kRateWindow = 250ms;
// A closer that has not paced a read for this long has stopped streaming: another takes its seat.
constexpr auto kCloserGone = 4 * kMaxHold;
// The samples of one EEG frame.
constexpr std::size_t kFrameSamples = 4;
// A capped reader gathers no more than this in a hold, and reads whole what has grown past twice as
// much (a closer slower than its connection, or a batch that took long to complete).
constexpr double kCappedHoldBytes = kHoldBytes * 3 / 4;
constexpr double kBacklogBytes = 2 * kCappedHoldBytes;
// The share of the bytes a capped read may take: its bytes per sample are measured over all it
// read, IMU rows and replies included, and may be off by as much.
constexpr double kCappedShare = 0.9;

// The closer's seat, the samples that capped readers are reading but have not buffered yet, and the
// capped readers waiting for the batch to be completed.
struct CloserSeat {
  core::Mutex mutex{"read pacer closer seat"};
  std::uint64_t closer = 0;  // 0: free
  std::weak_ptr<ReadPacer> closer_pacer;
  ReadPacer::Clock::time_point seen_at{};
  // The closer's samples it counts on to complete each batch, which capped readers leave to it; 0
  // while the seat is free.
  std::size_t margin = 0;
  // The closer's own samples its hold under way waits for, to complete the batch that begins at
  // `counting_batch`; 0 when its hold waits for none.
  std::size_t counting = 0;
  std::uint64_t counting_batch = 0;
  std::size_t reserved = 0;
  // Capped readers waiting for the batch in the making to be completed.
  std::vector<std::weak_ptr<ReadPacer>> waiting;

  // Frees the seat: no closer, and none counted on (under `mutex`).
  void vacate() {
    closer = 0;
    closer_pacer.reset();
    margin = 0;
    counting = 0;
  }
};

const core::Lazy<CloserSeat> CLOSER_SEAT([] { return new CloserSeat(); });

// What capped readers leave of each batch when no closer counts on any: two frames.
constexpr std::size_t kLeastMargin = 2 * kFrameSamples;

// The samples of each batch that the closer counts on: half its share of a batch, at least two
// frames', in whole frames, as its wait ends with a whole frame. The closer reckons it from its own
// view of the rates and tells the capped readers through the seat: their views differ from its own
// by the reads each measured over, and a capped reader that left less than the closer counts on
// would have the batch completed by a frame well inside the closer's read, several ms old.
std::size_t closer_margin(std::size_t batch_length, double closer_rate, double joint_rate) {
  const double share = joint_rate > 0 ? static_cast<double>(batch_length) * closer_rate / joint_rate : 0;
  const auto half = std::clamp<std::size_t>(static_cast<std::size_t>(share / 2), kLeastMargin, batch_length / 2);
  return (half + kFrameSamples - 1) / kFrameSamples * kFrameSamples;
}

// When the batch in the making began, as first seen by any connection's reader. Batching is
// process-wide, so with several streaming headsets a batch is due N times as often, and the
// samples buffered tell too little: the other readers may be holding frames in their sockets that
// bring the batch closer than the count says. When its predecessor was completed does not depend
// on them: the reader that completes a batch (the only streaming one, or the closer) reads the
// completing frame as it comes, and sees the batch completed at once.
struct BatchStart {
  std::uint64_t first_sample = std::numeric_limits<std::uint64_t>::max();  // in the count of all samples
  ReadPacer::Clock::time_point seen_at{};
  std::size_t buffered_then = 0;  // samples buffered toward the batch at that time
};

struct BatchStartSeen {
  core::Mutex mutex{"read pacer batch start"};
  BatchStart start;
};

const core::Lazy<BatchStartSeen> BATCH_START_SEEN([] { return new BatchStartSeen(); });

// Wakes the capped readers waiting for the batch in the making to be completed.
void wake_readers_held_back(CloserSeat& seat) {
  std::vector<std::weak_ptr<ReadPacer>> waiting;
  {
    std::lock_guard lock(seat.mutex);
    waiting.swap(seat.waiting);
  }
  for (const auto& reader : waiting) {
    if (const auto alive = reader.lock()) alive->wake();
  }
}

// The start of the batch `progress` stands in, noting `now` as the time it was seen if this is the
// first look at it. A batch completed wakes the capped readers that wait for it.
BatchStart batch_start(ReadPacer::Clock::time_point now, const data::EegBatchProgress& progress) {
  const std::uint64_t first_sample = progress.samples_total - progress.buffered;
  BatchStart start;
  bool completed = false;
  {
    BatchStartSeen& seen = *BATCH_START_SEEN;
    std::lock_guard lock(seen.mutex);
    if (seen.start.first_sample != first_sample) {
      completed = seen.start.first_sample < first_sample;
      seen.start = {first_sample, now, progress.buffered};
    }
    start = seen.start;
  }
  if (completed) wake_readers_held_back(*CLOSER_SEAT);
  return start;
}

constinit std::atomic<std::uint64_t> NEXT_READER_ID{1};

// Takes or keeps the seat for `pacer`, named `id`, when it is free, its own or its closer is gone.
bool take_closer_seat(ReadPacer& pacer, std::uint64_t id, ReadPacer::Clock::time_point now, std::size_t margin) {
  CloserSeat& seat = *CLOSER_SEAT;
  std::lock_guard lock(seat.mutex);
  if (seat.closer != id && seat.closer != 0 && now - seat.seen_at <= kCloserGone) return false;
  if (seat.closer != id) seat.closer_pacer = pacer.weak_from_this();
  seat.closer = id;
  seat.seen_at = now;
  seat.margin = margin;
  seat.counting = 0;
  return true;
}

// The closer `id` holds until `samples` of its own have come to complete the batch that begins at
// `batch_first_sample`.
void count_on(std::uint64_t id, std::uint64_t batch_first_sample, std::size_t samples) {
  CloserSeat& seat = *CLOSER_SEAT;
  std::lock_guard lock(seat.mutex);
  if (seat.closer != id) return;
  seat.counting = samples;
  seat.counting_batch = batch_first_sample;
}

// Wakes the closer if another reader's read brought the batch closer to complete than the closer
// counted on when its hold began, by a frame or more: the closer would otherwise sleep through the
// frame that completes the batch, which a frame inside its later read then completes, old by as
// many frames. A capped reader reads so when the closer's read was under way as it reckoned its
// allowance; a reader awaiting a reply reads all it held back.
void wake_a_late_closer(std::uint64_t batch_first_sample, std::size_t to_go) {
  std::shared_ptr<ReadPacer> closer;
  {
    CloserSeat& seat = *CLOSER_SEAT;
    std::lock_guard lock(seat.mutex);
    if (seat.counting < to_go + kFrameSamples || seat.counting_batch != batch_first_sample) return;
    seat.counting = 0;
    closer = seat.closer_pacer.lock();
  }
  if (closer) closer->wake();
}

// Frees the seat if `id` holds it. The readers held back then wake: no closer completes the batch.
void leave_closer_seat(std::uint64_t id) {
  CloserSeat& seat = *CLOSER_SEAT;
  {
    std::lock_guard lock(seat.mutex);
    if (seat.closer != id) return;
    seat.vacate();
  }
  wake_readers_held_back(seat);
}

}  // namespace

ReadPacer::ReadPacer(asio::any_io_executor loop)
    : id_(NEXT_READER_ID.fetch_add(1)), loop_(std::move(loop)), timer_(loop_) {}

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
    rate_ = byte_rate_ = sole_bytes_per_sample_ = own_rate_ = own_bytes_per_sample_ = 0;
  } else if (now - window_start_ >= kRateWindow) {
    const double seconds = std::chrono::duration<double>(now - window_start_).count();
    const std::uint64_t samples = progress.samples_total - window_start_total_;
    const std::uint64_t own = progress.samples_here - window_start_here_;
    rate_ = static_cast<double>(samples) / seconds;
    byte_rate_ = static_cast<double>(window_bytes_) / seconds;
    own_rate_ = static_cast<double>(own) / seconds;
    own_bytes_per_sample_ = own > 0 ? static_cast<double>(window_bytes_) / static_cast<double>(own) : 0;
    const bool sole = samples > 0 && own == samples;
    sole_bytes_per_sample_ = sole ? own_bytes_per_sample_ : 0;
    window_start_ = now;
    window_start_total_ = progress.samples_total;
    window_start_here_ = progress.samples_here;
    window_bytes_ = 0;
  }

  capped_ = false;
  const std::size_t to_go = progress.batch_length - std::min(progress.buffered, progress.batch_length);
  if (rate_ <= 0 || reply_awaited(now)) {
    // A closer that reads at once (its stream stopped, or it awaits the reply to a command such as
    // the stop) completes batches only by chance: another reader takes the seat at once, rather
    // than leaving the batch to readers held back until the seat is deemed vacant. Another reader
    // that reads at once reads what it held back, which may leave the closer late.
    if (std::exchange(seated_, false)) leave_closer_seat(id_);
    else wake_a_late_closer(start.first_sample, to_go);
    return {};
  }
  const auto time_of = [this](std::size_t samples) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(samples) / rate_));
  };
  // When the batch is due: the earlier of what the batch's start and what the samples buffered tell.
  const std::size_t to_go_then = progress.batch_length - std::min(start.buffered_then, progress.batch_length);
  const auto due = std::min(start.seen_at + time_of(to_go_then) - now, time_of(to_go));
  // Other connections stream too: this one is the closer if it holds the seat, else capped.
  const bool shared = own_rate_ > 0 && own_rate_ < rate_;
  const std::size_t margin = shared ? closer_margin(progress.batch_length, own_rate_, rate_) : 0;
  if (shared) {
    seated_ = take_closer_seat(*this, id_, now, margin);
    if (!seated_) {
      wake_a_late_closer(start.first_sample, to_go);
      return capped_hold(start.first_sample);
    }
  }
  held_back_ = false;
  if (!new_samples || to_go == 0) return {};
  // The only streaming connection, or the closer: the batch is completed by one of its own frames,
  // so it waits for the bytes up to that frame. The mark is set halfway into the completing frame:
  // the bytes per sample, measured over all that came, and IMU rows among the frames put the frame
  // edges off by a little, never by half a frame in a batch. The closer counts on no more of its own samples
  // than the capped readers leave to it at the least, lest it sleep through the completing frame.
  // The only one waits so for a whole batch, in one wakeup and one read.
  const auto mark_before_last = [&](std::size_t own_to_go) {
    const std::size_t frames = (own_to_go + kFrameSamples - 1) / kFrameSamples;
    return static_cast<std::size_t>((static_cast<double>(frames) - 0.5) * kFrameSamples * own_bytes_per_sample_);
  };
  if (!shared && sole_bytes_per_sample_ > 0 && time_of(to_go) <= kSoleHold) {
    const std::size_t mark = mark_before_last(to_go);
    if (static_cast<double>(mark) <= kSoleHoldBytes) return {kSoleHold, mark};
  }
  if (shared && own_bytes_per_sample_ > 0) {
    const std::size_t counted = std::min(to_go, margin);
    const std::size_t mark = mark_before_last(counted);
    if (static_cast<double>(mark) <= kHoldBytes) {
      count_on(id_, start.first_sample, counted);
      return {kMaxHold, mark};
    }
  }
  auto hold = std::min<Clock::duration>(due - due / kDueShare - kDueMargin, kMaxHold);
  if (byte_rate_ > 0) {
    hold = std::min(hold, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kHoldBytes / byte_rate_)));
  }
  if (hold < kMinHold) return {};
  return {hold};
}

ReadPacer::Hold ReadPacer::capped_hold(std::uint64_t batch_first_sample) {
  capped_ = true;
  if (held_back_) {
    // Bytes wait in the socket that would bring the batch too close to complete: they are read once
    // the closer has completed it, which wakes this reader, or at once if it already has.
    held_back_ = false;
    if (batch_first_sample != held_back_batch_) return {};
    CloserSeat& seat = *CLOSER_SEAT;
    std::lock_guard lock(seat.mutex);
    const auto self = weak_from_this();
    const auto same = [&self](const std::weak_ptr<ReadPacer>& other) { return !self.owner_before(other) && !other.owner_before(self); };
    if (std::none_of(seat.waiting.begin(), seat.waiting.end(), same)) seat.waiting.push_back(self);
    return {kMaxHold};
  }
  auto hold = Clock::duration(kMaxHold);
  if (byte_rate_ > 0) {
    hold = std::min(hold, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kCappedHoldBytes / byte_rate_)));
  }
  return {hold};
}

std::size_t ReadPacer::read_allowance(int socket_fd) {
  constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  if (!capped_ || own_bytes_per_sample_ <= 0 || reply_awaited(Clock::now())) return kAll;
  int pending = 0;
  if (::ioctl(socket_fd, FIONREAD, &pending) != 0 || static_cast<double>(pending) >= kBacklogBytes) {
    return kAll;  // a backlog: catch up
  }
  const data::EegBatchProgress progress = data::eeg_batch_progress();
  CloserSeat& seat = *CLOSER_SEAT;
  std::lock_guard lock(seat.mutex);
  const std::size_t taken = progress.buffered + seat.reserved;
  const std::size_t limit = progress.batch_length - (seat.closer != 0 ? seat.margin : kLeastMargin);
  const std::size_t room = taken < limit ? limit - taken : 0;
  const auto allowed = static_cast<std::size_t>(static_cast<double>(room) * own_bytes_per_sample_ * kCappedShare);
  held_back_ = allowed < static_cast<std::size_t>(pending);
  held_back_batch_ = progress.samples_total - progress.buffered;
  reserved_ = std::min<std::size_t>(room, static_cast<std::size_t>(pending / own_bytes_per_sample_));
  seat.reserved += reserved_;
  return allowed;
}

void ReadPacer::read_done() {
  if (reserved_ == 0) return;
  CloserSeat& seat = *CLOSER_SEAT;
  std::lock_guard lock(seat.mutex);
  seat.reserved -= reserved_;
  reserved_ = 0;
}

void reset_read_pacing() {
  {
    BatchStartSeen& seen = *BATCH_START_SEEN;
    std::lock_guard lock(seen.mutex);
    seen.start = BatchStart{};
  }
  CloserSeat& seat = *CLOSER_SEAT;
  std::lock_guard lock(seat.mutex);
  seat.vacate();
  seat.seen_at = {};
  seat.reserved = 0;
  seat.waiting.clear();
}

bool ReadPacer::reply_awaited(Clock::time_point now) const {
  const Clock::rep sent = last_command_.load();
  return sent != 0 && now - Clock::time_point(Clock::duration(sent)) < kReplyWindow;
}

void ReadPacer::set_low_water(int socket_fd, int bytes) {
  if (bytes == low_water_) return;
  ::setsockopt(socket_fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
  low_water_ = bytes;
}

ReadPacer::Hold ReadPacer::begin_hold(asio::ip::tcp::socket& socket, std::size_t bytes) {
  // A command sent before this store is seen by hold_for; one sent after it sees `holding_` and
  // posts its cut to this loop, where it runs once the reader's operation has begun.
  holding_.store(true);
  const Hold hold = hold_for(Clock::now(), bytes);
  const int fd = socket.native_handle();
  if (hold.longest == Clock::duration::zero()) {
    holding_.store(false);
    set_low_water(fd, 1);
    return hold;
  }
  // During the hold no arrival makes the socket readable until `until_bytes` are in it, or, for a
  // hold of a set time, until half its receive buffer is full (the kernel's cap, so a peer flooding
  // the connection still ends the hold). The peer closing or an error is reported whatever the mark.
  set_low_water(fd, hold.until_bytes == 0 ? std::numeric_limits<int>::max()
                                          : static_cast<int>(std::min<std::size_t>(hold.until_bytes, std::numeric_limits<int>::max())));
  held_socket_ = &socket;
  timer_.expires_after(hold.longest);
  timer_.async_wait([self = shared_from_this(), hold_number = hold_number_](std::error_code ec) {
    if (!ec && self->hold_number_ == hold_number) self->cut_hold();
  });
  return hold;
}

void ReadPacer::cut_hold() {
  if (held_socket_ == nullptr) return;
  hold_cut_ = true;
  std::error_code ignored;
  held_socket_->cancel(ignored);
}

std::error_code ReadPacer::end_hold(std::error_code ec) {
  if (held_socket_ == nullptr) return ec;
  held_socket_ = nullptr;
  ++hold_number_;
  timer_.cancel();
  holding_.store(false);
  const bool cut = std::exchange(hold_cut_, false);
  return cut && ec == asio::error::operation_aborted ? std::error_code() : ec;
}

void ReadPacer::command_sent() {
  last_command_.store(Clock::now().time_since_epoch().count());
  wake();
}

void ReadPacer::wake() {
  if (holding_.load()) {
    asio::post(loop_, [self = shared_from_this()] { self->cut_hold(); });
  }
}

}  // namespace zento::link
