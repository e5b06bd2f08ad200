/*
 * Builds the encoded update start command for either target. For the BLE module it stamps an
 * app-to-BLE message with the file size and the two digest texts. For the MCU it first checks the
 * image length, then stamps an app-to-MCU message with the file size and the image's leading bytes
 * as its first data block.
 */
#include "client/firmware_update_messages.h"

#include "proto/stamped_messages.h"

#include <string>

namespace zento::client {

namespace {

// The image descriptor the MCU expects in its update start command.
constexpr std::size_t kDescriptorLength = 40;

Result<proto::EncodedFrame, proto::BuildError> mcu_start(std::uint32_t file_size,
                                                         std::span<const std::uint8_t> descriptor) {
  auto message = proto::app_main_with_next_id();
  auto* ota = message.mutable_ota_cfg();
  ota->set_cmd(zento_proto::OtaConfig::OTA_START);
  ota->set_file_size(file_size);
  auto* data = ota->mutable_ota_data();
  data->set_offset(0);
  // The descriptor travels as the data of a block at offset 0 that is marked not finished.
  data->set_data(descriptor.data(), descriptor.size());
  data->set_finished(false);
  return proto::encode_app_to_mcu(std::move(message));
}

Result<proto::EncodedFrame, proto::BuildError> ble_start(std::uint32_t file_size, std::string_view md5_hex,
                                                         std::string_view sha256_hex) {
  auto message = proto::app_ble_with_next_id();
  auto* ota = message.mutable_ota_cfg();
  ota->set_cmd(zento_proto::OtaConfig::OTA_START);
  ota->set_file_size(file_size);
  ota->set_file_md5(std::string(md5_hex));
  ota->set_file_sha256(std::string(sha256_hex));
  return proto::encode_app_to_ble(std::move(message));
}

}  // namespace

Result<proto::EncodedFrame, proto::BuildError> build_ota_config_command(UpdateTarget target, std::uint32_t file_size,
                                                                        std::span<const std::uint8_t> image,
                                                                        std::string_view md5_hex,
                                                                        std::string_view sha256_hex) {
  // BLE ignores the image bytes, so a short or empty image is no error on this path.
  if (target == UpdateTarget::Ble) return ble_start(file_size, md5_hex, sha256_hex);
  // An image of 39 bytes fails here with its size, 39, in the error; exactly 40 bytes is enough.
  if (image.size() < kDescriptorLength) {
    return Err{proto::BuildError{proto::BuildError::Kind::ImageTooShort, image.size()}};
  }
  return mcu_start(file_size, image.first(kDescriptorLength));
}

}  // namespace zento::client
