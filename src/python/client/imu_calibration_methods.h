// ZentoClient's IMU calibration methods. The calibration state is process-wide (data layer); the
// starts and the call-time steps of the stops run on the calling thread, the exchanges on the
// client.
#pragma once

#include "data/imu_buffer.h"
#include "python/bind/convert.h"
#include "python/client/zento_client.h"

#include <cstddef>
#include <vector>

namespace zento::python {

bind::PyResult<bind::Object> start_imu_gyro_calibration(bind::Shared<ZentoClient> self);
bind::PyResult<bind::Object> stop_imu_gyro_calibration(bind::Shared<ZentoClient> self);
std::size_t get_imu_calibration_sample_count(bind::Shared<ZentoClient> self);
bind::PyResult<bind::Object> start_imu_mag_calibration(bind::Shared<ZentoClient> self);
bind::PyResult<bind::Object> stop_imu_mag_calibration(bind::Shared<ZentoClient> self);
std::size_t get_imu_mag_calibration_sample_count(bind::Shared<ZentoClient> self);
std::vector<data::Xyz> pop_imu_mag_calibration_raw_samples(bind::Shared<ZentoClient> self);
bind::PyResult<bind::Object> set_imu_mag_calibration_advanced(bind::Shared<ZentoClient> self, double h_x, double h_y,
                                                              double h_z, double s_a_x, double s_a_y, double s_a_z,
                                                              double s_b_x, double s_b_y, double s_b_z, double s_c_x,
                                                              double s_c_y, double s_c_z);

}  // namespace zento::python

namespace zento::python::bind {

// A reading or an offset reaches Python as the tuple (x, y, z).
template <>
struct ToPy<data::Xyz> {
  static std::string type_text() { return "builtins.tuple[float, float, float]"; }
  static PyResult<Object> convert(const data::Xyz& v) { return tuple_of(to_py(v.x), to_py(v.y), to_py(v.z)); }
};

}  // namespace zento::python::bind
