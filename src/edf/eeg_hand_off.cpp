#include "edf/eeg_hand_off.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "edf/recording_state.h"

#include <algorithm>
#include <span>
#include <utility>

namespace zento::edf {

const core::Lazy<EdfHandOff> EDF_HAND_OFF([] { return new EdfHandOff(); });

namespace {

// The batch's rows of 32 values. A row of another length (an undecodable payload) takes the
// values of the row before it (`last_row` across batches, zeros at the very start); returns how
// many rows did.
std::size_t to_rows(const data::EegBatch& batch, std::array<float, kEdfChannels>& last_row, EdfSampleBatch& out) {
  const std::size_t rows = batch.row_count();
  std::size_t repeated = 0;
  for (std::size_t r = 0; r < rows; ++r) repeated += batch.row(r).size() == kEdfChannels ? 0 : 1;
  if (repeated == 0) {
    // Every row whole, as nearly always: the values lie back to back already.
    out.rows.assign(batch.values.begin(), batch.values.end());
  } else {
    out.rows.clear();
    out.rows.reserve(rows * kEdfChannels);  // filled by appending: no zeros written first
    const float* previous = last_row.data();  // into the batch, or last_row: never into `out`
    for (std::size_t r = 0; r < rows; ++r) {
      const std::span<const float> row = batch.row(r);
      if (row.size() == kEdfChannels) previous = row.data();
      out.rows.insert(out.rows.end(), previous, previous + kEdfChannels);
    }
  }
  if (rows > 0) std::copy_n(out.rows.end() - kEdfChannels, kEdfChannels, last_row.begin());
  return repeated;
}

}  // namespace

void EdfHandOff::connect(EdfQueueSender sender, std::function<void()> stop) {
  std::lock_guard lock(mutex_);
  sender_.emplace(std::move(sender));
  stop_ = std::move(stop);
  last_row_.fill(0.0F);
}

void EdfHandOff::disconnect() {
  std::optional<EdfQueueSender> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(sender_);
  stop_ = nullptr;
}

std::function<void()> EdfHandOff::end_locked() {
  sender_.reset();
  return std::exchange(stop_, nullptr);
}

void EdfHandOff::give_up() {
  std::function<void()> stop;
  {
    std::lock_guard lock(mutex_);
    stop = end_locked();
  }
  if (stop) stop();
}

bool EdfHandOff::wants_batches() const { return EDF_RECORDING.load(std::memory_order_acquire); }

void EdfHandOff::take(const std::shared_ptr<const data::EegBatch>& batch) {
  std::size_t repeated = 0;
  const char* refused = nullptr;
  std::function<void()> stop;
  {
    std::lock_guard lock(mutex_);
    if (!sender_) return;  // a recording between setting its flag and connecting, or one ending
    EdfSampleBatch rows;
    repeated = to_rows(*batch, last_row_, rows);
    auto sent = sender_->try_send(std::move(rows));
    if (!sent) {
      refused = sent.error().kind == core::TrySendError<EdfSampleBatch>::Kind::Full ? "no available capacity"
                                                                                     : "channel closed";
      stop = end_locked();  // in the same hold: no later batch of this recording is queued
    }
  }
  if (repeated > 0) {
    ZLOG_WARN(log::targets::kData, "{} EEG rows of a batch do not hold 32 values: the EDF recording repeats the row before each",
              repeated);
  }
  if (refused) {
    ZLOG_ERROR(log::targets::kData, "⚠️ EDF recording channel is full or closed: {}. Stopping EDF recording to prevent OOM!",
               refused);
    if (stop) stop();
  }
}

}  // namespace zento::edf
