// org.bluez.GattCharacteristic1 in the mirror: a characteristic's UUID, service and properties,
// and the notifications its value changes carry.
#pragma once

#include "core/uuid.h"
#include "link/ble/bluez/dbus_read.h"

#include <array>
#include <cstdint>
#include <string>

namespace zento::link::ble::bluez {

struct Mirror;

inline constexpr const char* kCharacteristicInterface = "org.bluez.GattCharacteristic1";

// The properties the mirror reads, which BlueZ is asked for one by one when a message cannot give
// them. Not the Value: a change of it is a notification, which only BlueZ's signal tells.
inline constexpr std::array<const char*, 3> kCharacteristicProperties = {"UUID", "Service", "Flags"};

struct CharacteristicRecord {
  core::Uuid uuid;
  std::string service;
  std::uint8_t properties = 0;
};

// Applies the characteristic properties of `path`; `added` when the characteristic is new to the
// mirror. The caller holds the mirror's lock.
int apply_characteristic_properties(Mirror& mirror, const std::string& path, const PropertySource& source, bool added);

}  // namespace zento::link::ble::bluez
