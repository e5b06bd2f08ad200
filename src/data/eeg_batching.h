// EEG batching: the samples of each EEG data message are stamped with the LSL clock and buffered
// raw; every EEG_BUFFER_LEN records become one batch, decoded to microvolts and published to the
// sinks whose consumers exist at that moment (eeg_batch_sinks.h).
#pragma once

#include "core/lazy.h"
#include "core/mutex.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zento::data {

// One sample of an EEG data message, viewed in place.
struct EegSampleView {
  std::uint32_t sequence_number;
  std::span<const std::uint8_t> payload;
};

// Buffers the samples of `device_id` (all stamped with one clock read) and publishes a batch for
// every EEG_BUFFER_LEN records buffered, so the buffer stays bounded whatever the length.
// Batching is process-wide: samples of a second headset that arrive while another's are buffered
// join the same batches, which is logged at Warn once per pair of devices.
void process_eeg_samples(std::string_view device_id, std::span<const EegSampleView> samples);

// The last record of the previous batch, decoded: fills a short gap before the next batch.
struct EegGapState {
  core::Mutex mutex{"EEG gap fill"};
  std::uint32_t last_sequence_number = 0;
  std::optional<std::vector<float>> last_row;  // absent at start and after a batch nobody took
};

extern const core::Lazy<EegGapState> EEG_GAP_STATE;

// Which device buffered samples last, and the device pairs already reported as mixing their rows.
// Guarded by EEG_BUFFER's mutex: it changes only with the buffer.
struct BufferedDevices {
  std::string last_device;
  std::set<std::pair<std::string, std::string>> warned_pairs;
};

extern const core::Lazy<BufferedDevices> BUFFERED_DEVICES;

// The sequence numbers of the one to three frames missing between `last` and `first` (counted
// modulo 2^32); empty for no gap, a repeat, a step back or a longer gap.
std::vector<std::uint32_t> gap_fill_sequence_numbers(std::uint32_t last, std::uint32_t first);

}  // namespace zento::data
