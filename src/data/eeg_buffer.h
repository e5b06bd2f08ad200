// The buffer of raw EEG samples: filled by batching, read and emptied by the Python functions.
#pragma once

#include "core/lazy.h"
#include "core/mutex.h"
#include "data/afe_payload.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zento::data {

// One buffered EEG sample. The payload stays raw: decoding happens outside the buffer's lock.
struct EegRecord {
  AfePayload payload;  // one AFE frame, 108 bytes when well formed
  std::uint32_t sequence_number = 0;
  double arrival_time = 0.0;  // LSL-clock seconds
};

// A vector rather than a deque: batching keeps it below EEG_BUFFER_LEN + 4 records, so removing
// from the front moves at most a few, while a deque would allocate a block every few samples.
struct EegBuffer {
  core::Mutex mutex{"EEG buffer"};
  std::vector<EegRecord> records;  // oldest first
};

extern const core::Lazy<EegBuffer> EEG_BUFFER;

// Rows of the oldest records: the sequence number as a float, then the 32 decoded values (only the
// sequence number when the payload is malformed). `take` 0 or beyond the length means all; with
// `clean` the returned records are removed.
std::vector<std::vector<float>> get_eeg_buffer(std::size_t take, bool clean);

void empty_eeg_buffer();

}  // namespace zento::data
