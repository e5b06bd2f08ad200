// The messages of the IMU calibrations: switch a sensor to raw or calibrated output, and send a
// correction. Each builder draws the message's id from MSG_ID_COUNTER when it is called.
#pragma once

#include "data/imu_buffer.h"
#include "proto/generated/zento_proto.pb.h"

namespace zento::client {

enum class ImuSensor : std::uint8_t { Gyro, Mag };

// `imu.config` with the sensor's output type set, and `enable` true.
zento_proto::AppMain imu_raw_output(ImuSensor sensor);
zento_proto::AppMain imu_calibrated_output(ImuSensor sensor);

// The gyroscope zero-rate offset, or the magnetometer hard-iron offset.
zento_proto::AppMain imu_correction(ImuSensor sensor, const data::Xyz& offset);

// The magnetometer hard-iron offset with the three rows of the soft-iron matrix.
struct MagIronCorrection {
  data::Xyz hard_iron;
  data::Xyz soft_iron_a;
  data::Xyz soft_iron_b;
  data::Xyz soft_iron_c;
};
zento_proto::AppMain mag_iron_correction(const MagIronCorrection& correction);

}  // namespace zento::client
