/*
 * Collects gyroscope and magnetometer readings into two mutex-guarded sample lists while the
 * matching ACTIVE flag is set, and ends each calibration by clearing its flag, taking every sample
 * and reducing them to one Xyz correction. The gyroscope offset is the per-axis mean, in double,
 * of the finite samples before the newest 50; the magnetometer offset is the middle of each axis's
 * min-max range. Both give nothing and log a warning when too few finite samples remain.
 */
#include "data/imu_calibration_samples.h"

#include "core/log.h"
#include "core/log_targets.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace zento::data {

const core::Lazy<CalibrationSamples> GYRO_CALIBRATION_SAMPLES([] { return new CalibrationSamples(); });
const core::Lazy<CalibrationSamples> MAG_CALIBRATION_SAMPLES([] { return new CalibrationSamples(); });

void CalibrationSamples::append(const Xyz& sample) {
  std::lock_guard lock(mutex_);
  samples_.push_back(sample);
}

std::vector<Xyz> CalibrationSamples::take_all() {
  std::lock_guard lock(mutex_);
  // Swaps in an empty vector under the lock, so samples appended afterwards start a new
  // collection.
  return std::exchange(samples_, {});
}

void CalibrationSamples::clear() {
  std::lock_guard lock(mutex_);
  samples_.clear();
}

std::size_t CalibrationSamples::size() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

void collect_calibration_samples(const ImuRecord& record) {
  if (GYRO_CALIBRATION_ACTIVE.load() && record.gyro) GYRO_CALIBRATION_SAMPLES->append(*record.gyro);
  if (MAG_CALIBRATION_ACTIVE.load() && record.mag) MAG_CALIBRATION_SAMPLES->append(*record.mag);
}

namespace {

constexpr std::size_t kMinGyroSamples = 10;
constexpr std::size_t kMinMagSamples = 50;
// The gyroscope mean leaves out the newest readings: the headset may already move when the user
// stops the calibration.
constexpr std::size_t kGyroSamplesLeftOut = 50;

// A NaN or infinite reading would turn the correction into NaN or infinity on the device.
std::vector<Xyz> finite_only(std::vector<Xyz> samples) {
  std::erase_if(samples, [](const Xyz& s) {
    return !(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z));
  });
  return samples;
}

// A float as the logs print it: shortest round-trip form, integral values with ".0".
std::string float_text(float v) {
  std::string s = fmt::format("{}", v);
  // Any '.', 'e', 'n' or 'i' leaves the text as it is, so exponent forms, nan and inf are kept;
  // only plain integral output such as "3" becomes "3.0".
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::optional<Xyz> finish_gyro_calibration() {
  // The flag is cleared first so collect_calibration_samples stops adding gyro readings before the
  // list is taken.
  GYRO_CALIBRATION_ACTIVE.store(false);
  std::vector<Xyz> samples = GYRO_CALIBRATION_SAMPLES->take_all();
  // The newest 50 are dropped before the finiteness check; example: 55 collected leaves 5, fewer
  // than 10, so the call aborts, and 50 or fewer leaves none.
  samples.resize(samples.size() - std::min(samples.size(), kGyroSamplesLeftOut));
  samples = finite_only(std::move(samples));
  if (samples.size() < kMinGyroSamples) {
    ZLOG_WARN(log::targets::kData, "IMU gyro calibration: only {} samples (need ≥ 10), aborting", samples.size());
    return std::nullopt;
  }
  // Summed in arrival order in double, so the mean does not depend on how the sum is split.
  std::array<double, 3> sum{};
  for (const Xyz& s : samples) {
    sum[0] += s.x;
    sum[1] += s.y;
    sum[2] += s.z;
  }
  const auto n = static_cast<double>(samples.size());
  const Xyz offset{static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n), static_cast<float>(sum[2] / n)};
  ZLOG_INFO(log::targets::kData, "IMU gyro calibration: offset [{}, {}, {}] computed from {} samples",
            float_text(offset.x), float_text(offset.y), float_text(offset.z), samples.size());
  return offset;
}

std::vector<Xyz> end_mag_collection() {
  MAG_CALIBRATION_ACTIVE.store(false);
  return MAG_CALIBRATION_SAMPLES->take_all();
}

std::optional<Xyz> finish_mag_calibration() { return mag_hard_iron_offset(end_mag_collection()); }

std::optional<Xyz> mag_hard_iron_offset(std::vector<Xyz> collected) {
  const std::vector<Xyz> samples = finite_only(std::move(collected));
  if (samples.size() < kMinMagSamples) {
    ZLOG_WARN(log::targets::kData, "IMU mag calibration: only {} samples (need ≥ 50), aborting", samples.size());
    return std::nullopt;
  }
  // lo starts at the largest float and hi at the lowest, so the first finite sample sets both on
  // every axis.
  constexpr float kMax = std::numeric_limits<float>::max();
  std::array<float, 3> lo{kMax, kMax, kMax};
  std::array<float, 3> hi{-kMax, -kMax, -kMax};
  for (const Xyz& s : samples) {
    const std::array<float, 3> v{s.x, s.y, s.z};
    for (std::size_t axis = 0; axis < 3; ++axis) {
      if (v[axis] < lo[axis]) lo[axis] = v[axis];
      if (v[axis] > hi[axis]) hi[axis] = v[axis];
    }
  }
  // Example: x readings from -20 to 40 give an x offset of (40 + -20) * 0.5 = 10.
  const Xyz offset{(hi[0] + lo[0]) * 0.5f, (hi[1] + lo[1]) * 0.5f, (hi[2] + lo[2]) * 0.5f};
  ZLOG_INFO(log::targets::kData, "IMU mag calibration: hard-iron offset [{}, {}, {}] computed from {} samples",
            float_text(offset.x), float_text(offset.y), float_text(offset.z), samples.size());
  return offset;
}

}  // namespace zento::data
