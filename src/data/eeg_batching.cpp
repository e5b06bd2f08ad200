#include "data/eeg_batching.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "data/afe_decode.h"
#include "data/buffer_config.h"
#include "data/eeg_batch.h"
#include "data/eeg_batch_sinks.h"
#include "data/eeg_buffer.h"
#include "data/eeg_config.h"
#include "data/eeg_sample_loss.h"
#include "data/lsl_clock.h"

#include <algorithm>
#include <iterator>

namespace zento::data {

const core::Lazy<EegGapState> EEG_GAP_STATE([] { return new EegGapState(); });
const core::Lazy<BufferedDevices> BUFFERED_DEVICES([] { return new BufferedDevices(); });

namespace {
constexpr std::uint32_t kMaxFillRows = 3;
}  // namespace

std::vector<std::uint32_t> gap_fill_sequence_numbers(std::uint32_t last, std::uint32_t first) {
  const std::uint64_t missing = samples_missing(last, first);
  if (missing > kMaxFillRows) return {};
  std::vector<std::uint32_t> filled;
  for (std::uint32_t k = 1; k <= missing; ++k) filled.push_back(last + k);
  return filled;
}

namespace {

// Fill rows first: repeats of the previous batch's last row, stamped with this batch's first
// arrival time; a longer gap before the batch is one the batch notes. Records the batch's last row
// for the next batch.
void add_fill_rows(EegBatch& batch, const EegRecord& first, const EegRecord& last, const std::vector<float>& last_row) {
  EegGapState& gap = *EEG_GAP_STATE;
  std::lock_guard lock(gap.mutex);
  if (gap.last_row) {
    const auto filled = gap_fill_sequence_numbers(gap.last_sequence_number, first.sequence_number);
    if (filled.empty()) {
      if (const std::uint64_t missing = samples_missing(gap.last_sequence_number, first.sequence_number))
        batch.gaps.push_back({0, missing});
    }
    for (std::uint32_t seq : filled) {
      batch.values.insert(batch.values.end(), gap.last_row->begin(), gap.last_row->end());
      batch.end_row(seq, first.arrival_time);
    }
  }
  gap.last_sequence_number = last.sequence_number;
  gap.last_row = last_row;
}

// Closes the row of `record`, noting the samples missing since the record before it (gaps inside
// a batch are not filled).
void end_record_row(EegBatch& batch, const EegRecord* before, const EegRecord& record) {
  if (before != nullptr) {
    if (const std::uint64_t missing = samples_missing(before->sequence_number, record.sequence_number)) {
      batch.gaps.push_back({batch.row_count(), missing});
    }
  }
  batch.end_row(record.sequence_number, record.arrival_time);
}

// Hands the batch to the sinks whose consumers exist at this moment, and tells the others that
// it passed them by.
void publish_batch(const std::vector<EegRecord>& records) {
  const std::uint32_t gain = EEG_CONFIG->gain_index();
  const auto sinks = eeg_batch_sinks();
  std::vector<EegBatchSink*> takers;
  for (EegBatchSink* sink : *sinks) {
    if (sink->wants_batches()) {
      takers.push_back(sink);
    } else {
      sink->pass();
    }
  }
  if (takers.empty()) {
    // Nobody takes this batch: forget the last row so no gap is filled across the idle time.
    std::lock_guard lock(EEG_GAP_STATE->mutex);
    EEG_GAP_STATE->last_row.reset();
    return;
  }

  const EegRecord& last = records.back();
  const std::vector<float> last_row = decode_afe_frame(last.payload.bytes(), gain);
  const std::size_t max_rows = records.size() + kMaxFillRows;
  EegBatch batch;
  batch.sequence_numbers.reserve(max_rows);
  batch.lsl_timestamps.reserve(max_rows);
  batch.row_ends.reserve(max_rows);
  batch.values.reserve(max_rows * kAfeChannels);
  add_fill_rows(batch, records.front(), last, last_row);
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    decode_afe_frame_into(batch.values, records[i].payload.bytes(), gain);
    end_record_row(batch, i == 0 ? nullptr : &records[i - 1], records[i]);
  }
  batch.values.insert(batch.values.end(), last_row.begin(), last_row.end());
  end_record_row(batch, records.size() < 2 ? nullptr : &records[records.size() - 2], last);
  tell_lost_samples(batch);
  const auto shared = std::make_shared<const EegBatch>(std::move(batch));
  for (EegBatchSink* sink : takers) sink->take(shared);
}

// The device whose samples were buffered last, under EEG_BUFFER's lock: while the buffer holds
// rows, its newest rows are that device's. Returns the device pair to warn about, once per pair.
std::optional<std::pair<std::string, std::string>> note_buffering_device(std::string_view device_id,
                                                                        bool rows_buffered) {
  BufferedDevices& devices = *BUFFERED_DEVICES;
  if (devices.last_device == device_id) return std::nullopt;
  std::string previous = std::exchange(devices.last_device, std::string(device_id));
  if (!rows_buffered) return std::nullopt;
  // Looked up before it is added: two headsets streaming change device at every frame, and an
  // emplace would allocate a node each time only to find the pair there.
  auto pair = std::minmax(previous, devices.last_device);
  if (devices.warned_pairs.contains(pair)) return std::nullopt;
  devices.warned_pairs.emplace(pair);
  return std::pair{std::move(previous), devices.last_device};
}

}  // namespace

void process_eeg_samples(std::string_view device_id, std::span<const EegSampleView> samples) {
  const double now = lsl_local_clock();
  std::vector<std::vector<EegRecord>> batches;
  std::optional<std::pair<std::string, std::string>> mixed;
  {
    EegBuffer& buffer = *EEG_BUFFER;
    std::lock_guard lock(buffer.mutex);
    if (!samples.empty()) mixed = note_buffering_device(device_id, !buffer.records.empty());
    for (const EegSampleView& s : samples) buffer.records.push_back(EegRecord{AfePayload(s.payload), s.sequence_number, now});
    const std::size_t n = EEG_BUFFER_LEN.load();
    while (buffer.records.size() >= n) {
      // The buffer becomes the batch, and the few records past it start a new buffer: moving
      // those costs far less than moving a whole batch out.
      std::vector<EegRecord> rest;
      rest.reserve(std::max(buffer.records.capacity(), n));
      rest.assign(std::make_move_iterator(buffer.records.begin() + static_cast<std::ptrdiff_t>(n)),
                  std::make_move_iterator(buffer.records.end()));
      buffer.records.resize(n);
      batches.push_back(std::exchange(buffer.records, std::move(rest)));
    }
  }
  if (mixed) {
    ZLOG_WARN(log::targets::kData,
              "EEG samples of {} reached batching while samples of {} are buffered: EEG batching serves one "
              "streaming headset per process, so their rows mix in one batch",
              mixed->second, mixed->first);
  }
  for (const auto& batch : batches) publish_batch(batch);
}

}  // namespace zento::data
