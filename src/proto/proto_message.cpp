/*
 * Names directions, maps module pairs to directions, and wraps each by-value message in a new
 * shared const object so the template constructor sets the direction.
 */
#include "proto/proto_message.h"

#include "proto/msg_type.h"

namespace zento::proto {

std::string_view direction_name(Direction direction) {
  switch (direction) {
    case Direction::App2Ble: return "App2Ble";
    case Direction::Ble2App: return "Ble2App";
    case Direction::App2Mcu: return "App2Mcu";
    case Direction::Mcu2App: return "Mcu2App";
  }
  // '?' is returned only for a value outside the four members.
  return "?";
}

std::optional<Direction> direction_for(std::uint8_t source, std::uint8_t destination) {
  constexpr auto kApp = static_cast<std::uint8_t>(ZentoModuleId::APP);
  constexpr auto kBle = static_cast<std::uint8_t>(ZentoModuleId::BLE);
  // Order matters: APP to BLE is tested before the wider APP-to-anything case, and BLE to APP
  // before anything-to-APP. Examples: (2, 0) is App2Mcu, (0, 2) is Mcu2App, and (2, 2) and (1, 0)
  // name none.
  if (source == kApp && destination == kBle) return Direction::App2Ble;
  if (source == kApp && destination != kApp) return Direction::App2Mcu;
  if (source == kBle && destination == kApp) return Direction::Ble2App;
  if (source != kApp && destination == kApp) return Direction::Mcu2App;
  return std::nullopt;
}

ProtoMessage::ProtoMessage(zento_proto::AppBle message)
    : ProtoMessage(std::make_shared<const zento_proto::AppBle>(std::move(message))) {}
ProtoMessage::ProtoMessage(zento_proto::BleApp message)
    : ProtoMessage(std::make_shared<const zento_proto::BleApp>(std::move(message))) {}
ProtoMessage::ProtoMessage(zento_proto::AppMain message)
    : ProtoMessage(std::make_shared<const zento_proto::AppMain>(std::move(message))) {}
ProtoMessage::ProtoMessage(zento_proto::MainApp message)
    : ProtoMessage(std::make_shared<const zento_proto::MainApp>(std::move(message))) {}

}  // namespace zento::proto
