/*
 * Holds the process-wide buffer of raw EEG records and turns its oldest records into rows of
 * floats. Records are copied or moved out under the buffer's mutex and decoded only after it is
 * released, so decoding never holds up the batching that fills the buffer.
 */
#include "data/eeg_buffer.h"

#include "data/afe_decode.h"
#include "data/eeg_config.h"

namespace zento::data {

const core::Lazy<EegBuffer> EEG_BUFFER([] { return new EegBuffer(); });

std::vector<std::vector<float>> get_eeg_buffer(std::size_t take, bool clean) {
  // The gain is read before the buffer's lock is taken, so the two locks are never held at once.
  const std::uint32_t gain = EEG_CONFIG->gain_index();
  std::vector<EegRecord> copied;
  {
    EegBuffer& buffer = *EEG_BUFFER;
    std::lock_guard lock(buffer.mutex);
    // For example, with 4 records buffered, a take of 0 or of 10 gives n = 4, and a take of 2
    // gives n = 2.
    const std::size_t n = (take == 0 || take > buffer.records.size()) ? buffer.records.size() : take;
    const auto end = buffer.records.begin() + static_cast<std::ptrdiff_t>(n);
    if (clean) {
      copied.assign(std::make_move_iterator(buffer.records.begin()), std::make_move_iterator(end));
      buffer.records.erase(buffer.records.begin(), end);
    } else {
      copied.assign(buffer.records.begin(), end);
    }
  }
  std::vector<std::vector<float>> rows;
  rows.reserve(copied.size());
  for (const EegRecord& record : copied) {
    std::vector<float> row{static_cast<float>(record.sequence_number)};
    decode_afe_frame_into(row, record.payload.bytes(), gain);
    rows.push_back(std::move(row));
  }
  return rows;
}

void empty_eeg_buffer() {
  std::lock_guard lock(EEG_BUFFER->mutex);
  EEG_BUFFER->records.clear();
}

}  // namespace zento::data
