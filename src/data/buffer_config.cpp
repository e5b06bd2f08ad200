/*
 * Validates the three pipeline sizes and publishes them to the global atomics.
 */
#include "data/buffer_config.h"

#include "core/log.h"
#include "core/log_targets.h"

#include <fmt/format.h>

namespace zento::data {

std::string BufferConfigError::to_string() const {
  return fmt::format("argument '{}': must be at least 1", argument);
}

Result<void, BufferConfigError> set_cfg(std::size_t eeg_buffer_len, std::size_t imu_buffer_len,
                                        std::size_t imp_win_len) {
  // The checks run in argument order, so only the first zero is reported: set_cfg(0, 0, 5) names
  // eeg_buffer_len.
  if (eeg_buffer_len == 0) return Err{BufferConfigError{"eeg_buffer_len"}};
  if (imu_buffer_len == 0) return Err{BufferConfigError{"imu_buffer_len"}};
  if (imp_win_len == 0) return Err{BufferConfigError{"imp_win_len"}};
  ZLOG_INFO(log::targets::kData, "Setting buffer config: EEG={}, IMU={}, IMP={}", eeg_buffer_len,
            imu_buffer_len, imp_win_len);
  // These are three separate stores, so a reader running between them can see the new EEG length
  // with the old IMU length.
  EEG_BUFFER_LEN.store(eeg_buffer_len);
  IMU_BUFFER_LEN.store(imu_buffer_len);
  IMP_WIN_LEN.store(imp_win_len);
  return {};
}

}  // namespace zento::data
