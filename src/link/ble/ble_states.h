// The BLE adapter and connection states, as the BLE events report them and the logs name them.
#pragma once

#include "core/value_name.h"

#include <cstdint>
#include <string_view>

namespace zento::link::ble {

enum class CentralAdapterState : std::uint8_t { Unknown = 0, PoweredOn = 1, PoweredOff = 2 };
enum class ConnectionState : std::uint8_t { Connecting = 0, Connected = 1, Disconnecting = 2, Disconnected = 3 };

std::string_view value_name(CentralAdapterState state);
std::string_view value_name(ConnectionState state);

}  // namespace zento::link::ble
