// The three sizes the pipeline works with: records per EEG batch, IMU records per hand-off to the
// IMU callback, and frames per impedance window.
#pragma once

#include "core/result.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace zento::data {

inline constinit std::atomic<std::size_t> EEG_BUFFER_LEN{250};
inline constinit std::atomic<std::size_t> IMU_BUFFER_LEN{100};
inline constinit std::atomic<std::size_t> IMP_WIN_LEN{250};

// A size of 0 would make batching and impedance windows divide by zero or grow without bound.
struct BufferConfigError {
  std::string argument;  // the parameter's name
  std::string to_string() const;
};

// Stores the three sizes; refuses a 0 in any of them and then changes nothing. Records already
// buffered stay.
Result<void, BufferConfigError> set_cfg(std::size_t eeg_buffer_len, std::size_t imu_buffer_len,
                                        std::size_t imp_win_len);

}  // namespace zento::data
