/*
 * Builds commands for the MCU or the BLE module from app messages that each carry a fresh id. The
 * lead-off command comes back as two encoded frames joined into one byte string. The
 * firmware-update start is not returned: it is handed to the caller's writer once it is encoded.
 */
#include "proto/command_builders.h"

#include "proto/stamped_messages.h"

namespace zento::proto {

namespace {

// The image descriptor the MCU expects in its update start command.
constexpr std::size_t kDescriptorLength = 40;

// The MCU start sends its data at offset 0, with the finished flag cleared and the image
// descriptor as the data. The BLE start sends the two hash texts instead.
Result<EncodedFrame, BuildError> mcu_start(std::uint32_t file_size, std::span<const std::uint8_t> descriptor) {
  auto message = app_main_with_next_id();
  auto* ota = message.mutable_ota_cfg();
  ota->set_cmd(zento_proto::OtaConfig::OTA_START);
  ota->set_file_size(file_size);
  auto* data = ota->mutable_ota_data();
  data->set_offset(0);
  data->set_data(descriptor.data(), descriptor.size());
  data->set_finished(false);
  return encode_app_to_mcu(std::move(message));
}

Result<EncodedFrame, BuildError> ble_start(std::uint32_t file_size, std::string_view md5_hex,
                                           std::string_view sha256_hex) {
  auto message = app_ble_with_next_id();
  auto* ota = message.mutable_ota_cfg();
  ota->set_cmd(zento_proto::OtaConfig::OTA_START);
  ota->set_file_size(file_size);
  ota->set_file_md5(std::string(md5_hex));
  ota->set_file_sha256(std::string(sha256_hex));
  return encode_app_to_ble(std::move(message));
}

}  // namespace

Result<EncodedFrame, BuildError> build_leadoff_commands(zento_proto::EegChip chip, zento_proto::LeadOffAcFreq freq,
                                                        zento_proto::LeadOffCur current) {
  auto stop_frame = encode_app_to_mcu(stop_eeg_message());
  // If the stop frame fails to encode, the build ends before the lead-off message is made.
  if (!stop_frame.ok()) return stop_frame;

  auto leadoff = app_main_with_next_id();
  auto* eeg = leadoff.mutable_eeg();
  auto* config = eeg->mutable_lead_off();
  config->set_chip(chip);
  config->set_ac_freq(freq);
  config->set_current(current);
  config->set_freq(zento_proto::EEG_SR_NONE);
  config->set_gain(zento_proto::EEG_GAIN_1);
  eeg->set_mode(zento_proto::EEG_MODE_LEAD_OFF);
  eeg->mutable_enable()->set_value(true);
  auto leadoff_frame = encode_app_to_mcu(std::move(leadoff));
  if (!leadoff_frame.ok()) return leadoff_frame;

  // The result carries the lead-off id. Its bytes are the stop frame followed by the lead-off
  // frame, so the device gets the stop first.
  EncodedFrame out{leadoff_frame->msg_id, std::move(stop_frame->frame)};
  out.frame.insert(out.frame.end(), leadoff_frame->frame.begin(), leadoff_frame->frame.end());
  return out;
}

Result<void, BuildError> build_ota_config_command(UpdateTarget target, std::uint32_t file_size,
                                                  std::span<const std::uint8_t> image, std::string_view md5_hex,
                                                  std::string_view sha256_hex, const FrameWriter& writer) {
  // This check comes before the slice, because first(kDescriptorLength) on a shorter span breaks
  // the span's precondition. The error records the actual image size.
  if (target == UpdateTarget::Mcu && image.size() < kDescriptorLength) {
    return Err{BuildError{BuildError::Kind::ImageTooShort, image.size()}};
  }
  auto encoded = target == UpdateTarget::Mcu ? mcu_start(file_size, image.first(kDescriptorLength))
                                             : ble_start(file_size, md5_hex, sha256_hex);
  if (!encoded.ok()) return Err{encoded.error()};
  // The writer is called only after encoding succeeds, and success is returned as soon as the
  // frame is handed over.
  writer(std::move(encoded->frame));
  return {};
}

}  // namespace zento::proto
