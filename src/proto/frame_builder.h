// Device frames as the host builds them:
//   "TLVN" | version 2 | project 11 | payload length (u16 LE) | source APP | destination | reserved 0
//   | protobuf payload | CRC-16/MODBUS over everything before it (u16 LE)
// and the two encoders that frame the messages for the BLE module and for the MCU.
#pragma once

#include "core/lazy.h"
#include "core/result.h"
#include "proto/generated/zento_proto.pb.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zento::proto {

struct HeaderPrefix {
  std::vector<std::uint8_t> prefix_bytes;  // magic, header version, project id
  std::uint8_t project_id;
  std::uint8_t header_version;
  std::uint8_t reserved;
};

extern const core::Lazy<HeaderPrefix> HEADER_PREFIX;

// The 16-bit length field bounds a payload.
constexpr std::size_t kMaxPayloadLength = 0xFFFF;

struct BuildError {
  enum class Kind : std::uint8_t {
    PayloadTooLong,  // size: the payload length
    ImageTooShort,   // size: the image length (an MCU update start needs 40 bytes)
  };
  Kind kind;
  std::size_t size;

  std::string to_string() const;
};

struct EncodedFrame {
  std::uint32_t msg_id;
  std::vector<std::uint8_t> frame;
};

// Frames a payload from APP to `destination`; refuses a payload the length field cannot hold.
Result<std::vector<std::uint8_t>, BuildError> build_frame(std::span<const std::uint8_t> payload,
                                                          std::uint8_t destination);

// Encode and frame a message (which carries its msg_id already) for the BLE module / the MCU.
// Both log the message's JSON at Info unless it carries firmware image data.
Result<EncodedFrame, BuildError> encode_app_to_ble(zento_proto::AppBle message);
Result<EncodedFrame, BuildError> encode_app_to_mcu(zento_proto::AppMain message);

}  // namespace zento::proto
