// Peripheral ids on Linux: BlueZ names a device by its address, the link by a UUID. The UUID
// carries the six address bytes at its end (the rest zero), so either one gives the other.
#pragma once

#include "core/uuid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zento::link::ble::bluez {

using DeviceAddress = std::array<std::uint8_t, 6>;

core::Uuid peripheral_id(const DeviceAddress& address);
// The address an id was made from; nothing for an id that no address gives.
std::optional<DeviceAddress> device_address(const core::Uuid& id);

// "AA:BB:CC:DD:EE:FF", either case.
std::optional<DeviceAddress> parse_address(std::string_view text);
std::string address_text(const DeviceAddress& address);

}  // namespace zento::link::ble::bluez
