// org.bluez.GattService1 in the mirror: a service's UUID and the device that holds it.
#pragma once

#include "core/uuid.h"
#include "link/ble/bluez/dbus_read.h"

#include <array>
#include <string>

namespace zento::link::ble::bluez {

struct Mirror;

inline constexpr const char* kServiceInterface = "org.bluez.GattService1";

// The properties the mirror reads, which BlueZ is asked for one by one when a message cannot give
// them.
inline constexpr std::array<const char*, 2> kServiceProperties = {"UUID", "Device"};

struct ServiceRecord {
  core::Uuid uuid;
  std::string device;
};

// Applies the service properties of `path`. The caller holds the mirror's lock.
int apply_service_properties(Mirror& mirror, const std::string& path, const PropertySource& source);

}  // namespace zento::link::ble::bluez
