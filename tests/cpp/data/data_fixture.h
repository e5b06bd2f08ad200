// Shared helpers for the data pipeline tests: AFE frames built by hand, and a fixture that puts
// the process-wide data state back to its start values around every test.
#pragma once

#include "data/afe_decode.h"
#include "data/batch_workers.h"
#include "data/buffer_config.h"
#include "data/eeg_batch.h"
#include "data/eeg_batching.h"
#include "data/eeg_buffer.h"
#include "data/eeg_config.h"
#include "data/imu_buffer.h"
#include "data/imu_calibration.h"
#include "data/lsl_outlet.h"
#include "support/capture_logger.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace zento::data::testing {

// A 108-byte frame: status words filled with `status`, channel k (0..31) holding words[k] as a
// 24-bit two's complement value, most significant byte first.
inline std::vector<std::uint8_t> afe_frame(const std::array<std::int32_t, 32>& words, std::uint8_t status = 0xC0) {
  std::vector<std::uint8_t> frame;
  for (std::size_t chip = 0; chip < 4; ++chip) {
    frame.insert(frame.end(), 3, status);
    for (std::size_t ch = 0; ch < 8; ++ch) {
      const auto w = static_cast<std::uint32_t>(words[chip * 8 + ch]);
      frame.push_back(static_cast<std::uint8_t>(w >> 16));
      frame.push_back(static_cast<std::uint8_t>(w >> 8));
      frame.push_back(static_cast<std::uint8_t>(w));
    }
  }
  return frame;
}

inline std::vector<std::uint8_t> afe_frame_filled(std::int32_t word) {
  std::array<std::int32_t, 32> words;
  words.fill(word);
  return afe_frame(words);
}

// A stopped worker ends at its next suspension point and may still hand on a batch it was woken
// for; tests wait until every worker has let go of the batch channel.
inline void wait_for_stopped_workers() {
  EXPECT_TRUE(zento::testing::eventually([] { return EEG_BATCH_CHANNEL->receiver_count() == 0; }));
}

inline void reset_data_state() {
  set_eeg_callback_hook({});
  replace_lsl_outlet_state(std::nullopt);
  set_eeg_callback_worker_running(false);
  set_lsl_worker_running(false);
  wait_for_stopped_workers();
  (void)set_cfg(250, 100, 250);
  EEG_CONFIG->replace_if_changed({}, [] {});
  empty_eeg_buffer();
  empty_imu_buffer();
  {
    std::lock_guard lock(EEG_GAP_STATE->mutex);
    EEG_GAP_STATE->last_sequence_number = 0;
    EEG_GAP_STATE->last_row.reset();
  }
  GYRO_CALIBRATION_ACTIVE.store(false);
  MAG_CALIBRATION_ACTIVE.store(false);
  GYRO_CALIBRATION_SAMPLES->clear();
  MAG_CALIBRATION_SAMPLES->clear();
}

class DataStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_data_state();
    logs().clear();
  }
  void TearDown() override { reset_data_state(); }

  static zento::testing::CaptureLogger& logs() { return zento::testing::CaptureLogger::instance(); }
};

}  // namespace zento::data::testing
