// org.bluez.Device1 in the mirror: what a device advertises and whether it is connected, and the
// discovery and connection events its changes mean.
#pragma once

#include "core/uuid.h"
#include "link/ble/bluez/device_address.h"
#include "link/ble/central.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zento::link::ble::bluez {

struct Mirror;

inline constexpr const char* kDeviceInterface = "org.bluez.Device1";

struct DeviceRecord {
  std::string adapter;
  std::optional<DeviceAddress> address;
  std::optional<std::string> name;
  std::optional<std::int16_t> rssi;
  std::vector<core::Uuid> uuids;
  bool connected = false;
  bool services_resolved = false;
};

// An event of `kind` about the device `d`.
CentralEvent device_event(CentralEvent::Kind kind, const DeviceRecord& d);

// Applies the device properties (a{sv} at the reader) of `path`; `added` when the device is new
// to the mirror. The caller holds the mirror's lock.
int apply_device_properties(Mirror& mirror, const std::string& path, sd_bus_message* m, bool added);

}  // namespace zento::link::ble::bluez
