/*
 * Binds ZentoClient's gyro and magnetometer calibration calls. A start call runs the sensor's
 * start exchange. A stop call first finishes that sensor's collection in data and then hands the
 * optional offset to apply_offset. Sample counts are read from process-wide collection buffers,
 * not from the client. The advanced magnetometer call sends a full hard- and soft-iron correction
 * built from twelve numbers.
 */
#include "python/client/imu_calibration_methods.h"

#include "client/imu_calibration_exchanges.h"
#include "data/imu_calibration_samples.h"
#include "python/client/client_awaitable.h"

namespace zento::python {

namespace {

using client::ImuSensor;

bind::PyResult<bind::Object> apply_offset(const client::ClientHandle& handle, ImuSensor sensor,
                                          std::optional<data::Xyz> offset) {
  // Unlike the start calls, this passes handle.client rather than the handle. An absent offset is
  // still passed on to apply_imu_offset.
  return awaitable(client::apply_imu_offset(handle.client, sensor, offset));
}

}  // namespace

bind::PyResult<bind::Object> start_imu_gyro_calibration(bind::Shared<ZentoClient> self) {
  return awaitable(client::start_imu_calibration(self->handle, ImuSensor::Gyro));
}

bind::PyResult<bind::Object> stop_imu_gyro_calibration(bind::Shared<ZentoClient> self) {
  // finish_gyro_calibration runs now, while the arguments are evaluated and before the awaitable
  // is returned, so the collection is finished even if the awaitable is never awaited.
  return apply_offset(self->handle, ImuSensor::Gyro, data::finish_gyro_calibration());
}

// The self argument is unused: the count comes from the shared sample buffer.
std::size_t get_imu_calibration_sample_count(bind::Shared<ZentoClient>) {
  return data::GYRO_CALIBRATION_SAMPLES->size();
}

bind::PyResult<bind::Object> start_imu_mag_calibration(bind::Shared<ZentoClient> self) {
  return awaitable(client::start_imu_calibration(self->handle, ImuSensor::Mag));
}

bind::PyResult<bind::Object> stop_imu_mag_calibration(bind::Shared<ZentoClient> self) {
  return apply_offset(self->handle, ImuSensor::Mag, data::finish_mag_calibration());
}

std::size_t get_imu_mag_calibration_sample_count(bind::Shared<ZentoClient>) {
  return data::MAG_CALIBRATION_SAMPLES->size();
}

// The samples returned are exactly those the offset is computed from (which is only logged).
std::vector<data::Xyz> pop_imu_mag_calibration_raw_samples(bind::Shared<ZentoClient>) {
  // Nothing is sent to the device here. The collection is ended and its samples returned, and the
  // offset result is discarded.
  std::vector<data::Xyz> samples = data::end_mag_collection();
  (void)data::mag_hard_iron_offset(samples);
  return samples;
}

bind::PyResult<bind::Object> set_imu_mag_calibration_advanced(bind::Shared<ZentoClient> self, double h_x, double h_y,
                                                              double h_z, double s_a_x, double s_a_y, double s_a_z,
                                                              double s_b_x, double s_b_y, double s_b_z, double s_c_x,
                                                              double s_c_y, double s_c_z) {
  // Each Python float is narrowed to float per component.
  auto xyz = [](double x, double y, double z) {
    return data::Xyz{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  };
  // The order is the hard-iron vector h first, then the soft-iron rows a, b and c. This must
  // follow MagIronCorrection's field order.
  client::MagIronCorrection correction{xyz(h_x, h_y, h_z), xyz(s_a_x, s_a_y, s_a_z), xyz(s_b_x, s_b_y, s_b_z),
                                       xyz(s_c_x, s_c_y, s_c_z)};
  return awaitable(client::apply_mag_iron_correction(self->handle.client, correction));
}

}  // namespace zento::python
