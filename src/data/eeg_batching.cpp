#include "data/eeg_batching.h"

#include "data/afe_decode.h"
#include "data/batch_workers.h"
#include "data/buffer_config.h"
#include "data/eeg_batch.h"
#include "data/eeg_buffer.h"
#include "data/eeg_config.h"
#include "data/lsl_clock.h"
#include "data/lsl_outlet.h"

#include <iterator>

namespace zento::data {

const core::Lazy<EegGapState> EEG_GAP_STATE([] { return new EegGapState(); });

std::vector<std::uint32_t> gap_fill_sequence_numbers(std::uint32_t last, std::uint32_t first) {
  const std::uint32_t step = first - last;  // wraps like the device's counter
  if (step < 2 || step > 4) return {};
  std::vector<std::uint32_t> filled;
  for (std::uint32_t k = 1; k < step; ++k) filled.push_back(last + k);
  return filled;
}

namespace {

// Fill rows first: repeats of the previous batch's last row, stamped with this batch's first
// arrival time. Records the batch's last row for the next batch.
void add_fill_rows(EegBatch& batch, const EegRecord& first, const EegRecord& last,
                   const std::vector<float>& last_row) {
  EegGapState& gap = *EEG_GAP_STATE;
  std::lock_guard lock(gap.mutex);
  if (gap.last_row) {
    for (std::uint32_t seq : gap_fill_sequence_numbers(gap.last_sequence_number, first.sequence_number)) {
      batch.sequence_numbers.push_back(seq);
      batch.lsl_timestamps.push_back(first.arrival_time);
      batch.rows.push_back(*gap.last_row);
    }
  }
  gap.last_sequence_number = last.sequence_number;
  gap.last_row = last_row;
}

void publish_batch(std::vector<EegRecord> records) {
  const std::uint32_t gain = EEG_CONFIG->gain_index();
  const EegCallbackHook hook = eeg_callback_hook();
  const bool callback = hook.is_set != nullptr && hook.is_set();
  const bool outlet = has_lsl_outlet_state();
  if (!callback && !outlet) {
    // Nobody takes this batch: forget the last row so no gap is filled across the idle time.
    {
      std::lock_guard lock(EEG_GAP_STATE->mutex);
      EEG_GAP_STATE->last_row.reset();
    }
    set_eeg_callback_worker_running(false);
    set_lsl_worker_running(false);
    return;
  }
  set_eeg_callback_worker_running(callback);
  set_lsl_worker_running(outlet);

  std::vector<float> last_row = decode_afe_frame(records.back().payload, gain);
  EegBatch batch;
  batch.sequence_numbers.reserve(records.size() + 3);
  batch.lsl_timestamps.reserve(records.size() + 3);
  batch.rows.reserve(records.size() + 3);
  add_fill_rows(batch, records.front(), records.back(), last_row);
  for (std::size_t i = 0; i < records.size(); ++i) {
    batch.sequence_numbers.push_back(records[i].sequence_number);
    batch.lsl_timestamps.push_back(records[i].arrival_time);
    batch.rows.push_back(i + 1 < records.size() ? decode_afe_frame(records[i].payload, gain) : std::move(last_row));
  }
  EEG_BATCH_CHANNEL->send(std::move(batch));
}

}  // namespace

void process_eeg_samples(std::span<const EegSampleView> samples) {
  const double now = lsl_local_clock();
  std::vector<EegRecord> incoming;
  incoming.reserve(samples.size());
  for (const EegSampleView& s : samples) {
    incoming.push_back(EegRecord{{s.payload.begin(), s.payload.end()}, s.sequence_number, now});
  }

  std::vector<std::vector<EegRecord>> batches;
  {
    EegBuffer& buffer = *EEG_BUFFER;
    std::lock_guard lock(buffer.mutex);
    buffer.records.insert(buffer.records.end(), std::make_move_iterator(incoming.begin()),
                          std::make_move_iterator(incoming.end()));
    const std::size_t n = EEG_BUFFER_LEN.load();
    while (buffer.records.size() >= n) {
      const auto end = buffer.records.begin() + static_cast<std::ptrdiff_t>(n);
      batches.emplace_back(std::make_move_iterator(buffer.records.begin()), std::make_move_iterator(end));
      buffer.records.erase(buffer.records.begin(), end);
    }
  }
  for (auto& batch : batches) publish_batch(std::move(batch));
}

}  // namespace zento::data
