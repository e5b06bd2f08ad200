#include "edf/eeg_hand_off.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "edf/recording_state.h"

#include <utility>

namespace zento::edf {

const core::Lazy<EdfHandOff> EDF_HAND_OFF([] { return new EdfHandOff(); });

namespace {

// The batch's rows as columns. A row of another length than 32 (an undecodable payload) takes
// the values of the row before it, or zeros at the very start; returns how many rows did.
std::size_t to_columns(const data::EegBatch& batch, std::optional<std::array<double, kEdfChannels>>& last_row,
                       EdfSampleBatch& out) {
  const std::size_t rows = batch.row_count();
  out.columns.assign(kEdfChannels, std::vector<double>(rows));
  std::size_t repeated = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::span<const float> row = batch.row(r);
    if (row.size() == kEdfChannels) {
      if (!last_row) last_row.emplace();
      std::copy(row.begin(), row.end(), last_row->begin());
    } else {
      ++repeated;
      if (!last_row) last_row.emplace();  // zeros
    }
    for (std::size_t c = 0; c < kEdfChannels; ++c) out.columns[c][r] = (*last_row)[c];
  }
  return repeated;
}

}  // namespace

void EdfHandOff::connect(EdfQueueSender sender, std::function<void()> stop) {
  std::lock_guard lock(mutex_);
  sender_.emplace(std::move(sender));
  stop_ = std::move(stop);
  last_row_.reset();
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
    EdfSampleBatch columns;
    repeated = to_columns(*batch, last_row_, columns);
    auto sent = sender_->try_send(std::move(columns));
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
