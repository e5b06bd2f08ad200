// The firmware-update start command, for the MCU or for the BLE module.
#pragma once

#include "core/result.h"
#include "proto/frame_builder.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zento::client {

enum class UpdateTarget : std::uint8_t { Mcu, Ble };

// For the MCU it carries the file size and the image's first 40 bytes (and is not logged, since it
// carries image data); for the BLE module the file size and the image's MD5 and SHA-256 texts.
Result<proto::EncodedFrame, proto::BuildError> build_ota_config_command(UpdateTarget target, std::uint32_t file_size,
                                                                        std::span<const std::uint8_t> image,
                                                                        std::string_view md5_hex,
                                                                        std::string_view sha256_hex);

}  // namespace zento::client
