/*
 * Starts a gyroscope or magnetometer calibration. It picks that sensor's sample buffer, active
 * flag and log text, empties the buffer, raises the flag, and hands the raw-output request to the
 * client handle.
 */
#include "client/imu_calibration_exchanges.h"

#include "client/client_session.h"
#include "client/command_frame.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "data/imu_calibration_samples.h"

#include <atomic>

namespace zento::client {

namespace {

struct Collection {
  data::CalibrationSamples& samples;
  std::atomic<bool>& active;
  std::string_view started;
};

Collection collection_of(ImuSensor sensor) {
  if (sensor == ImuSensor::Gyro) {
    return {*data::GYRO_CALIBRATION_SAMPLES, data::GYRO_CALIBRATION_ACTIVE, "IMU gyro calibration: collection started"};
  }
  return {*data::MAG_CALIBRATION_SAMPLES, data::MAG_CALIBRATION_ACTIVE, "IMU mag calibration: collection started"};
}

}  // namespace

core::Task<Outcome<std::uint32_t>> start_imu_calibration(const ClientHandle& handle, ImuSensor sensor) {
  // Encoded before collection starts, so the id is drawn at the call; the write happens only when
  // the returned task runs.
  auto encoded = encode_command(imu_raw_output(sensor));
  Collection collection = collection_of(sensor);
  collection.samples.clear();
  collection.active.store(true);
  ZLOG_INFO(log::targets::kData, "{}", collection.started);
  return send_bytes(handle, std::move(encoded.frame), encoded.msg_id);
}

}  // namespace zento::client
