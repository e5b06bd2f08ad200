/*
 * Builds the IMU calibration messages on a freshly stamped main message. Output switches set one
 * sensor's type in the IMU config and also set enable. Corrections fill the config's correction
 * block with one vector, or with four for the full magnetometer correction.
 */
#include "client/imu_calibration_messages.h"

#include "proto/stamped_messages.h"

namespace zento::client {

namespace {

using proto::app_main_with_next_id;

zento_proto::AppMain output_type(ImuSensor sensor, zento_proto::ImuDataType type) {
  auto message = app_main_with_next_id();
  auto* imu = message.mutable_imu();
  if (sensor == ImuSensor::Gyro) {
    imu->mutable_config()->set_gyro_type(type);
  } else {
    imu->mutable_config()->set_mag_type(type);
  }
  // The same message that picks the output type also sets enable to true, so a single write both
  // selects the output and turns IMU data on.
  imu->mutable_enable()->set_value(true);
  return message;
}

// Copies the three components one field at a time into the protobuf vector.
void set_xyz(zento_proto::Xyz* out, const data::Xyz& v) {
  out->set_x(v.x);
  out->set_y(v.y);
  out->set_z(v.z);
}

zento_proto::ImuCalibrationConfig* correction_of(zento_proto::AppMain& message) {
  return message.mutable_imu()->mutable_config()->mutable_correction();
}

}  // namespace

zento_proto::AppMain imu_raw_output(ImuSensor sensor) { return output_type(sensor, zento_proto::RAW_DATA); }

zento_proto::AppMain imu_calibrated_output(ImuSensor sensor) {
  return output_type(sensor, zento_proto::CALIBRATED_DATA);
}

zento_proto::AppMain imu_correction(ImuSensor sensor, const data::Xyz& offset) {
  auto message = app_main_with_next_id();
  auto* correction = correction_of(message);
  // The magnetometer offset goes into the hard-iron slot, the same field that mag_iron_correction
  // fills; the soft-iron rows are left unset.
  set_xyz(sensor == ImuSensor::Gyro ? correction->mutable_gyro() : correction->mutable_mag_hard_iron(), offset);
  return message;
}

zento_proto::AppMain mag_iron_correction(const MagIronCorrection& values) {
  auto message = app_main_with_next_id();
  auto* correction = correction_of(message);
  set_xyz(correction->mutable_mag_hard_iron(), values.hard_iron);
  set_xyz(correction->mutable_mag_soft_iron_a(), values.soft_iron_a);
  set_xyz(correction->mutable_mag_soft_iron_b(), values.soft_iron_b);
  set_xyz(correction->mutable_mag_soft_iron_c(), values.soft_iron_c);
  return message;
}

}  // namespace zento::client
