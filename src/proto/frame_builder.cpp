/*
 * Builds device frames and the two message encoders on top of them. The header prefix is made and
 * logged once, on first use of HEADER_PREFIX. build_frame copies that prefix, appends the length,
 * module and reserved bytes and the payload, and closes with the CRC. encode_and_frame encodes a
 * message and frames it for one destination. It logs the message's JSON, with secrets masked, only
 * when Info is enabled and the message carries no image data.
 */
#include "proto/frame_builder.h"

#include "core/log.h"
#include "core/log_format.h"
#include "core/log_targets.h"
#include "proto/crc16.h"
#include "proto/json_writer.h"
#include "proto/msg_type.h"
#include "proto/wire_encoder.h"

#include <fmt/format.h>

#include <string_view>

namespace zento::proto {

namespace {


HeaderPrefix* make_header_prefix() {
  constexpr auto kProject = static_cast<std::uint8_t>(MsgType::Zento);
  constexpr std::uint8_t kVersion = 2;
  // The magic is followed by the version and project id, which are also kept as fields; reserved
  // is 0.
  auto* header = new HeaderPrefix{{'T', 'L', 'V', 'N', kVersion, kProject}, kProject, kVersion, 0};
  ZLOG_DEBUG(log::targets::kMsgBuilder, "BuilderType: {}, Project ID: 0x{:02X}, Header version: {}, header_prefix: {}",
             msg_type_name(MsgType::Zento), header->project_id, header->header_version,
             log::upper_hex(header->prefix_bytes));
  return header;
}

// Image chunks are not logged: a firmware transfer costs only its encoding and CRC per chunk.
template <class Message>
bool carries_image_data(const Message& m) {
  return m.has_ota_cfg() && m.ota_cfg().has_ota_data();
}

// A message refused for its size is logged by its size only: its content (a text of any length
// the caller passed) would flood the log.
template <class Message>
Result<EncodedFrame, BuildError> encode_and_frame(Message message, ZentoModuleId destination,
                                                  std::string_view log_name) {
  // msg_id is read before the message is moved into encode, for the log lines and the result.
  const std::uint32_t msg_id = message.msg_id();
  const bool logged = !carries_image_data(message) && log::enabled(log::Level::Info, log::targets::kZentoMsgEncoder);
  // The JSON is rendered before encode consumes the message; it is an empty string when not
  // logged, so it costs nothing.
  std::string json = logged ? log_json(message) : std::string();
  auto frame = build_frame(encode(std::move(message)), static_cast<std::uint8_t>(destination));
  if (!frame.ok()) {
    ZLOG_INFO(log::targets::kZentoMsgEncoder, "{}: message {} refused: {}", log_name, msg_id, frame.error().to_string());
    return Err{frame.error()};
  }
  // This runs only after framing succeeds, so a refused message appears in the log by its size
  // alone.
  if (logged) ZLOG_INFO(log::targets::kZentoMsgEncoder, "{}: {}", log_name, json);
  return EncodedFrame{msg_id, std::move(frame).value()};
}

}  // namespace

const core::Lazy<HeaderPrefix> HEADER_PREFIX{make_header_prefix};

std::string BuildError::to_string() const {
  switch (kind) {
    case Kind::PayloadTooLong:
      return fmt::format("payload of {} bytes exceeds the frame limit of {} bytes", size, kMaxPayloadLength);
    case Kind::ImageTooShort: return "desc length must be 40 bytes";
  }
  return {};
}

Result<std::vector<std::uint8_t>, BuildError> build_frame(std::span<const std::uint8_t> payload,
                                                          std::uint8_t destination) {
  // E.g. a 65536-byte payload is refused, while 65535 still fits the u16 length field.
  if (payload.size() > kMaxPayloadLength) return Err{BuildError{BuildError::Kind::PayloadTooLong, payload.size()}};
  const HeaderPrefix& header = HEADER_PREFIX.get();
  std::vector<std::uint8_t> frame;
  // Reserves room for the prefix, the five bytes of length, source, destination and reserved, the
  // payload and the two CRC bytes.
  frame.reserve(header.prefix_bytes.size() + 5 + payload.size() + 2);
  frame.insert(frame.end(), header.prefix_bytes.begin(), header.prefix_bytes.end());
  // The length goes low byte first: 300 bytes becomes 0x2C, 0x01.
  frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  frame.push_back(static_cast<std::uint8_t>(ZentoModuleId::APP));
  frame.push_back(destination);
  frame.push_back(header.reserved);
  frame.insert(frame.end(), payload.begin(), payload.end());
  // The CRC covers every byte so far, prefix through payload, and goes out low byte first like the
  // length.
  std::uint16_t crc = crc16_modbus(frame);
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

Result<EncodedFrame, BuildError> encode_app_to_ble(zento_proto::AppBle message) {
  return encode_and_frame(std::move(message), ZentoModuleId::BLE, "encode_app_to_ble");
}

Result<EncodedFrame, BuildError> encode_app_to_mcu(zento_proto::AppMain message) {
  return encode_and_frame(std::move(message), ZentoModuleId::MCU, "encode_app_to_mcu");
}

}  // namespace zento::proto
