// ProtoMessage: one decoded device message tagged by its direction. The message is immutable and
// shared, so copies (one per broadcast receiver) are cheap. An EEG data report in the headset's
// form is kept as received (eeg_report.h): its samples are read without the protobuf message,
// which is built when first asked for.
#pragma once

#include "proto/eeg_report.h"
#include "proto/generated/zento_proto.pb.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

namespace zento::proto {

// The four directions, in the order of the envelope's cases.
enum class Direction : std::uint8_t { App2Ble = 0, Ble2App = 1, App2Mcu = 2, Mcu2App = 3 };

std::string_view direction_name(Direction direction);

// The direction a frame's source and destination modules name: APP to BLE is App2Ble, APP to
// anything but BLE and APP is App2Mcu, BLE to APP is Ble2App, anything but BLE and APP to APP is
// Mcu2App; every other pair names none.
std::optional<Direction> direction_for(std::uint8_t source, std::uint8_t destination);

class ProtoMessage {
 public:
  explicit ProtoMessage(zento_proto::AppBle message);
  explicit ProtoMessage(zento_proto::BleApp message);
  explicit ProtoMessage(zento_proto::AppMain message);
  explicit ProtoMessage(zento_proto::MainApp message);
  // Shares a message of one of the four types above.
  template <class T>
  explicit ProtoMessage(std::shared_ptr<const T> message) : direction_(direction_of<T>()), message_(std::move(message)) {}
  explicit ProtoMessage(std::shared_ptr<const EegReport> report)
      : direction_(Direction::Mcu2App), report_(std::move(report)) {}

  Direction direction() const { return direction_; }
  const google::protobuf::Message& message() const { return report_ ? report_->message() : *message_; }
  // The samples and fields of an EEG data report kept as received; null for any other message.
  const EegReportView* eeg_report() const { return report_ ? &report_->view() : nullptr; }

  // The message of one direction; null when the envelope holds another.
  const zento_proto::AppBle* app2ble() const { return as<zento_proto::AppBle>(); }
  const zento_proto::BleApp* ble2app() const { return as<zento_proto::BleApp>(); }
  const zento_proto::AppMain* app2mcu() const { return as<zento_proto::AppMain>(); }
  const zento_proto::MainApp* mcu2app() const { return as<zento_proto::MainApp>(); }

 private:
  template <class T>
  static constexpr Direction direction_of() {
    if constexpr (std::is_same_v<T, zento_proto::AppBle>) return Direction::App2Ble;
    else if constexpr (std::is_same_v<T, zento_proto::BleApp>) return Direction::Ble2App;
    else if constexpr (std::is_same_v<T, zento_proto::AppMain>) return Direction::App2Mcu;
    else if constexpr (std::is_same_v<T, zento_proto::MainApp>) return Direction::Mcu2App;
    else static_assert(sizeof(T) == 0, "not a device message type");
  }

  template <class T>
  const T* as() const {
    return direction_ == direction_of<T>() ? static_cast<const T*>(&message()) : nullptr;
  }

  Direction direction_;
  std::shared_ptr<const google::protobuf::Message> message_;  // null when report_ holds it
  std::shared_ptr<const EegReport> report_;
};

}  // namespace zento::proto
