// IMU calibration: while a calibration runs, routing collects the raw gyroscope or magnetometer
// readings; the client's stop methods turn them into a correction.
#pragma once

#include "core/lazy.h"
#include "core/mutex.h"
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
  mutable core::Mutex mutex_{"IMU calibration"};
  std::vector<Xyz> samples_;
};

inline constinit std::atomic<bool> GYRO_CALIBRATION_ACTIVE{false};
inline constinit std::atomic<bool> MAG_CALIBRATION_ACTIVE{false};
extern const core::Lazy<CalibrationSamples> GYRO_CALIBRATION_SAMPLES;
extern const core::Lazy<CalibrationSamples> MAG_CALIBRATION_SAMPLES;

// Keeps the record's gyroscope and magnetometer readings while their calibration is active.
void collect_calibration_samples(const ImuRecord& record);

// The two calibrations end by taking every collected sample; only samples whose three readings
// are finite count, and with too few of them there is no correction (a Warn record says so).

// Ends a gyroscope calibration: the zero-rate offset, the per-axis mean of the samples but the
// newest 50, or nothing with fewer than 10 of them.
std::optional<Xyz> finish_gyro_calibration();

// Ends a magnetometer calibration: mag_hard_iron_offset of the samples end_mag_collection takes.
std::optional<Xyz> finish_mag_calibration();
// Turns magnetometer collection off and takes every sample collected, oldest first.
std::vector<Xyz> end_mag_collection();
// The hard-iron offset, the per-axis middle of the samples' range, or nothing with fewer than 50
// samples.
std::optional<Xyz> mag_hard_iron_offset(std::vector<Xyz> samples);

}  // namespace zento::data
