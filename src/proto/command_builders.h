// Commands that take more than one plain message: the lead-off pair and the firmware-update start.
#pragma once

#include "core/result.h"
#include "proto/frame_builder.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace zento::proto {

// Stop EEG, then start lead-off detection of `chip` with `freq` and `current`, as two frames in
// one byte string; the id is the lead-off message's (the second of two fresh ids).
Result<EncodedFrame, BuildError> build_leadoff_commands(zento_proto::EegChip chip, zento_proto::LeadOffAcFreq freq,
                                                        zento_proto::LeadOffCur current);

enum class UpdateTarget : std::uint8_t { Mcu, Ble };

// Starts the write of one complete frame and returns; how it is sent is the transport's business.
using FrameWriter = std::function<void(std::vector<std::uint8_t> frame)>;

// Hands `writer` the firmware-update start command. For the MCU it carries the file size and the
// image's first 40 bytes; for the BLE module the file size and the image's MD5 and SHA-256 texts.
Result<void, BuildError> build_ota_config_command(UpdateTarget target, std::uint32_t file_size,
                                                  std::span<const std::uint8_t> image, std::string_view md5_hex,
                                                  std::string_view sha256_hex, const FrameWriter& writer);

}  // namespace zento::proto
