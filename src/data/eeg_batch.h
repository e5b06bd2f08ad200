// One batch of EEG records handed from the batching step to its consumers (the EEG data callback,
// the LSL worker, the EDF recorder).
#pragma once

#include <cstdint>
#include <vector>

namespace zento::data {

struct EegBatch {
  std::vector<std::uint32_t> sequence_numbers;
  std::vector<double> lsl_timestamps;     // LSL-clock seconds
  std::vector<std::vector<float>> rows;   // 32 microvolt values per record
};

// The EEG data callback as the pipeline sees it; the Python layer installs it. `is_set` tells
// whether a callback is stored; `dispatch` hands one batch to it and runs on a blocking-pool thread.
struct EegCallbackHook {
  bool (*is_set)() = nullptr;
  void (*dispatch)(const EegBatch& batch) = nullptr;
};

void set_eeg_callback_hook(EegCallbackHook hook);
EegCallbackHook eeg_callback_hook();

}  // namespace zento::data
