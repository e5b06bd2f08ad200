/*
 * Decodes a Zento frame body. The module pair picks one of four message types, and decode_body
 * decodes into a message from arena_message using that type's plan. For Mcu2App bodies the EEG
 * report reader is tried first, and only a body it declines is decoded as MainApp. Failures come
 * back as ProtoError values, and body decoding failures are also logged through one throttle
 * shared by every parser in the process.
 */
#include "proto/parse_message.h"

#include "core/lazy.h"
#include "core/log.h"
#include "core/log_throttle.h"
#include "core/log_targets.h"
#include "proto/arena_message.h"
#include "proto/eeg_report.h"
#include "proto/frame_dump.h"
#include "proto/wire_decoder.h"

#include <memory>
#include <string_view>

namespace zento::proto {

namespace {

// A peer can send frames whose bodies fail to decode, one after another: logged in bursts.
constinit const core::Lazy<log::Throttle> DECODING_ERROR_LOGS{[] { return new log::Throttle(); }};

// The message is built mutable for decoding and handed out only as shared const. On failure the
// masked body is logged with the type name, and the decode error is wrapped.
template <class T>
Result<ProtoMessage, ProtoError> decode_body(std::span<const std::uint8_t> body, std::uint8_t source,
                                             std::uint8_t destination) {
  std::shared_ptr<T> message = arena_message<T>();
  auto decoded = decode_into(*message, message_plan<T>(), body);
  if (!decoded.ok()) {
    ZLOG_ERROR_LIMITED(*DECODING_ERROR_LOGS, log::targets::kProtoEnums, "Decoding error for type zento_sdk::generated::zento_proto::{}: {}",
               T::descriptor()->name(), masked_body(body, source, destination, log::ByteStyle::Decimal));
    return Err{ProtoError{ProtoError::DecodingError{std::move(decoded).error()}}};
  }
  return ProtoMessage(std::shared_ptr<const T>(std::move(message)));
}

}  // namespace

Result<ProtoMessage, ProtoError> parse_message(std::uint8_t source, std::uint8_t destination,
                                               std::span<const std::uint8_t> body) {
  ZLOG_TRACE(log::targets::kZentoMsgBuilder, "parse_message: {}, {}, {}", source, destination,
             masked_body(body, source, destination, log::ByteStyle::Decimal));
  auto direction = direction_for(source, destination);
  // No direction means either APP to APP or a pair where neither module is APP, for example (1,
  // 0).
  if (!direction) {
    constexpr auto kApp = static_cast<std::uint8_t>(ZentoModuleId::APP);
    // An APP-to-APP frame reports the module pair as (0, 2).
    if (source == kApp) return Err{ProtoError{ProtoError::InvalidModule{MsgType::Zento, 0, kApp}}};
    return Err{ProtoError{ProtoError::InvalidModule{MsgType::Zento, source, destination}}};
  }
  switch (*direction) {
    case Direction::App2Ble: return decode_body<zento_proto::AppBle>(body, source, destination);
    case Direction::Ble2App: return decode_body<zento_proto::BleApp>(body, source, destination);
    case Direction::App2Mcu: return decode_body<zento_proto::AppMain>(body, source, destination);
    case Direction::Mcu2App:
      if (auto report = EegReport::read(body)) return ProtoMessage(std::move(report));
      return decode_body<zento_proto::MainApp>(body, source, destination);
  }
  // Reached only for a value outside the four directions.
  return Err{ProtoError{ProtoError::InvalidModule{MsgType::Zento, source, destination}}};
}

}  // namespace zento::proto
