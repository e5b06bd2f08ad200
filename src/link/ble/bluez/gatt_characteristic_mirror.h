// org.bluez.GattCharacteristic1 in the mirror: a characteristic's UUID, service and properties,
// and the notifications its value changes carry.
#pragma once

#include "core/uuid.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

namespace zento::link::ble::bluez {

struct Mirror;

inline constexpr const char* kCharacteristicInterface = "org.bluez.GattCharacteristic1";

struct CharacteristicRecord {
  core::Uuid uuid;
  std::string service;
  std::uint8_t properties = 0;
};

// Applies the characteristic properties (a{sv} at the reader) of `path`; `added` when the
// characteristic is new to the mirror. The caller holds the mirror's lock.
int apply_characteristic_properties(Mirror& mirror, const std::string& path, sd_bus_message* m, bool added);

}  // namespace zento::link::ble::bluez
