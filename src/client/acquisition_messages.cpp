/*
 * Builds the AppMain messages that configure, start, stop and query EEG and IMU acquisition. Each
 * builder starts from app_main_with_next_id and sets only the fields its command needs.
 * EegOptions::merge turns the optional streaming options into a full EegSettings, which eeg_cfg
 * then copies into the config.
 */
#include "client/acquisition_messages.h"

#include "proto/stamped_messages.h"

namespace zento::client {

using proto::app_main_with_next_id;

// Any single option is enough to produce settings. For example, if only gain is given, the result
// is {EEG_SR_250Hz, that gain, NORMAL}. With no option at all it yields nullopt, so the caller
// skips the configuration step.
std::optional<EegSettings> EegOptions::merge() const {
  if (!fs && !gain && !signal) return std::nullopt;
  return EegSettings{fs.value_or(zento_proto::EEG_SR_250Hz), gain.value_or(zento_proto::EEG_GAIN_6),
                     signal.value_or(zento_proto::NORMAL)};
}

zento_proto::AppMain stop_eeg() {
  auto message = app_main_with_next_id();
  // Only enable is set; mode and config stay absent.
  message.mutable_eeg()->mutable_enable()->set_value(false);
  return message;
}

zento_proto::AppMain start_eeg() {
  auto message = app_main_with_next_id();
  auto* eeg = message.mutable_eeg();
  // Unlike stop_eeg, the start also sets the mode to EEG_MODE_NORMAL, so every start carries a
  // mode.
  eeg->set_mode(zento_proto::EEG_MODE_NORMAL);
  eeg->mutable_enable()->set_value(true);
  return message;
}

zento_proto::AppMain eeg_cfg(const EegSettings& settings) {
  auto message = app_main_with_next_id();
  auto* eeg = message.mutable_eeg();
  auto* config = eeg->mutable_config();
  // The enum arguments hold protocol numbers, copied unchanged.
  config->set_freq(static_cast<zento_proto::EegSr>(settings.freq));
  config->set_gain(static_cast<zento_proto::EegGain>(settings.gain));
  config->set_source(static_cast<zento_proto::EegSource>(settings.source));
  // The configuration message also sets enable to false. start_acquisition, update_eeg_config and
  // enable_eeg_stream_mode each send START_EEG after it.
  eeg->mutable_enable()->set_value(false);
  return message;
}

zento_proto::AppMain imu_cfg(std::uint8_t freq) {
  auto message = app_main_with_next_id();
  // freq is cast unchanged to ImuSr; start_acquisition passes IMU_SR_50Hz.
  message.mutable_imu()->mutable_config()->set_freq(static_cast<zento_proto::ImuSr>(freq));
  return message;
}

zento_proto::AppMain start_imu() {
  auto message = app_main_with_next_id();
  message.mutable_imu()->mutable_enable()->set_value(true);
  return message;
}

zento_proto::AppMain stop_imu() {
  auto message = app_main_with_next_id();
  message.mutable_imu()->mutable_enable()->set_value(false);
  return message;
}

zento_proto::AppMain get_eeg_cfg() {
  auto message = app_main_with_next_id();
  auto* eeg = message.mutable_eeg();
  // One message asks for three things at once: the configuration, the lead-off state and the mode.
  eeg->mutable_config_req()->set_value(true);
  eeg->mutable_lead_off_req()->set_value(true);
  eeg->mutable_mode_req()->set_value(true);
  return message;
}

zento_proto::AppMain get_imu_cfg() {
  auto message = app_main_with_next_id();
  message.mutable_imu()->mutable_config_req()->set_value(true);
  return message;
}

zento_proto::AppMain get_dev_info() {
  auto message = app_main_with_next_id();
  message.mutable_device_info_req()->set_value(true);
  return message;
}

zento_proto::AppMain get_hw_info() {
  auto message = app_main_with_next_id();
  message.mutable_hw_info_req()->set_value(true);
  return message;
}

}  // namespace zento::client
