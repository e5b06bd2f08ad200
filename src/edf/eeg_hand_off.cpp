#include "edf/eeg_hand_off.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "data/eeg_batch.h"
#include "edf/recording_state.h"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace zento::edf {

const core::Lazy<EdfHandOff> EDF_HAND_OFF([] { return new EdfHandOff(); });

namespace {

// The batch's rows of 32 values. A row of another length (an undecodable payload) takes the
// values of the row before it (`last_row` across batches, zeros at the very start); `repeated`
// counts the rows that did.
EdfSampleBatch to_rows(const std::shared_ptr<const data::EegBatch>& batch, std::array<float, kEdfChannels>& last_row,
                       std::size_t& repeated) {
  const std::size_t rows = batch->row_count();
  repeated = 0;
  for (std::size_t r = 0; r < rows; ++r) repeated += batch->row(r).size() == kEdfChannels ? 0 : 1;
  EdfSampleBatch out;
  if (repeated == 0 && batch->values.size() == rows * kEdfChannels) {
    // Every row whole, as nearly always: the batch's values are the rows, shared as they are.
    out.rows = std::shared_ptr<const std::vector<float>>(batch, &batch->values);
  } else {
    auto values = std::make_shared<std::vector<float>>();
    values->reserve(rows * kEdfChannels);  // filled by appending: no zeros written first
    const float* previous = last_row.data();  // into the batch, or last_row: never into `values`
    for (std::size_t r = 0; r < rows; ++r) {
      const std::span<const float> row = batch->row(r);
      if (row.size() == kEdfChannels) previous = row.data();
      values->insert(values->end(), previous, previous + kEdfChannels);
    }
    out.rows = std::move(values);
  }
  if (rows > 0) std::copy_n(out.rows->end() - kEdfChannels, kEdfChannels, last_row.begin());
  out.gaps = batch->gaps;
  return out;
}

}  // namespace

void EdfHandOff::connect(EdfQueueSender sender, std::size_t rate_hz, std::function<void()> stop) {
  std::lock_guard lock(mutex_);
  sender_.emplace(std::move(sender));
  stop_ = std::move(stop);
  rate_hz_ = rate_hz;
  rate_change_.reset();
  overflow_.reset();
  last_row_.fill(0.0F);
}

bool EdfHandOff::end_at_rate(std::size_t reported_hz) {
  std::optional<EdfQueueSender> dropped;
  std::lock_guard lock(mutex_);
  if (!sender_ || reported_hz == rate_hz_) return false;
  dropped.swap(sender_);
  stop_ = nullptr;
  rate_change_ = RateChange{rate_hz_, reported_hz};
  return true;
}

HandOffEnd EdfHandOff::disconnect() {
  std::optional<EdfQueueSender> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(sender_);
  stop_ = nullptr;
  return {std::exchange(rate_change_, std::nullopt), std::exchange(overflow_, std::nullopt)};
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
    if (overflow_) {
      // The recording's queue overflowed and its stop is on the way: the batch is not recorded.
      ++overflow_->batches;
      overflow_->samples += batch->row_count();
      return;
    }
    if (!sender_) return;  // a recording between setting its flag and connecting, or one ending
    auto sent = sender_->try_send(to_rows(batch, last_row_, repeated));
    if (!sent) {
      const bool full = sent.error().kind == core::TrySendError<EdfSampleBatch>::Kind::Full;
      refused = full ? "no available capacity" : "channel closed";
      overflow_ = Overflow{full, 1, batch->row_count()};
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
