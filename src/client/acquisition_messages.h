// The messages that configure, start, stop and query EEG and IMU acquisition. Each builder draws
// the message's id from MSG_ID_COUNTER when it is called; BoolValue fields it does not set stay
// absent.
#pragma once

#include "proto/generated/zento_proto.pb.h"

#include <cstdint>
#include <optional>

namespace zento::client {

// Protocol numbers of the EEG configuration (EegSr, EegGain, EegSource).
struct EegSettings {
  std::uint8_t freq;
  std::uint8_t gain;
  std::uint8_t source;
};

// EEG options of the streaming calls; absent ones take the defaults of `merge`.
struct EegOptions {
  std::optional<std::uint8_t> fs;
  std::optional<std::uint8_t> gain;
  std::optional<std::uint8_t> signal;

  // The configuration to send, or nullopt when no option was given (then nothing is sent).
  std::optional<EegSettings> merge() const;
};

zento_proto::AppMain stop_eeg();
zento_proto::AppMain start_eeg();
zento_proto::AppMain eeg_cfg(const EegSettings& settings);
zento_proto::AppMain imu_cfg(std::uint8_t freq);
zento_proto::AppMain start_imu();
zento_proto::AppMain stop_imu();
zento_proto::AppMain get_eeg_cfg();
zento_proto::AppMain get_imu_cfg();
zento_proto::AppMain get_dev_info();
zento_proto::AppMain get_hw_info();

}  // namespace zento::client
