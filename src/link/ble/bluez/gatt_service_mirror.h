// org.bluez.GattService1 in the mirror: a service's UUID and the device that holds it.
#pragma once

#include "core/uuid.h"

#include <systemd/sd-bus.h>

#include <string>

namespace zento::link::ble::bluez {

struct Mirror;

inline constexpr const char* kServiceInterface = "org.bluez.GattService1";

struct ServiceRecord {
  core::Uuid uuid;
  std::string device;
};

// Applies the service properties (a{sv} at the reader) of `path`. The caller holds the mirror's
// lock.
int apply_service_properties(Mirror& mirror, const std::string& path, sd_bus_message* m);

}  // namespace zento::link::ble::bluez
