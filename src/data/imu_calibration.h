// IMU calibration: while a calibration runs, routing collects the raw gyroscope or magnetometer
// readings; the client's stop methods turn them into a correction.
#pragma once

#include "core/lazy.h"
#include "data/imu_buffer.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace zento::data {

class CalibrationSamples {
 public:
  void append(const Xyz& sample);
  // Removes and returns every sample.
  std::vector<Xyz> take_all();
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Xyz> samples_;
};

inline constinit std::atomic<bool> GYRO_CALIBRATION_ACTIVE{false};
inline constinit std::atomic<bool> MAG_CALIBRATION_ACTIVE{false};
extern const core::Lazy<CalibrationSamples> GYRO_CALIBRATION_SAMPLES;
extern const core::Lazy<CalibrationSamples> MAG_CALIBRATION_SAMPLES;

// Keeps the record's gyroscope and magnetometer readings while their calibration is active.
void collect_calibration_samples(const ImuRecord& record);

// Ends a magnetometer calibration: the hard-iron offset, the per-axis middle of the collected
// range, or nothing with fewer than 50 samples (the samples are discarded either way).
std::optional<Xyz> finish_mag_calibration();

}  // namespace zento::data
