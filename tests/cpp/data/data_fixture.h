// Shared helpers for the data pipeline tests: AFE frames built by hand, and a fixture that installs
// the pipeline and puts its process-wide state back to its start values around every test.
#pragma once

#include "data/afe_decode.h"
#include "data/batch_workers.h"
#include "data/buffer_config.h"
#include "data/eeg_batch.h"
#include "data/eeg_batching.h"
#include "data/eeg_buffer.h"
#include "data/eeg_config.h"
#include "data/imu_buffer.h"
#include "data/imu_calibration_samples.h"
#include "data/lsl_outlet.h"
#include "data/message_routing.h"
#include "data/reset_state.h"
#include "proto/reset_state.h"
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

class DataStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proto::reset_state();
    reset_state();
    install_data_pipeline();
    logs().clear();
  }
  void TearDown() override {
    reset_state();
    proto::reset_state();
  }

  static zento::testing::CaptureLogger& logs() { return zento::testing::CaptureLogger::instance(); }
};

}  // namespace zento::data::testing
