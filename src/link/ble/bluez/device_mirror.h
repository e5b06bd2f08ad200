// org.bluez.Device1 in the mirror: what a device advertises and whether it is connected, and the
// discovery and connection events its changes mean.
#pragma once

#include "core/uuid.h"
#include "link/ble/bluez/dbus_read.h"
#include "link/ble/bluez/device_address.h"
#include "link/ble/central.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zento::link::ble::bluez {

struct Mirror;

inline constexpr const char* kDeviceInterface = "org.bluez.Device1";

// The properties the mirror reads, which BlueZ is asked for one by one when a message cannot give
// them.
inline constexpr std::array<const char*, 9> kDeviceProperties = {
    "Address", "Name", "RSSI", "Connected", "UUIDs", "Adapter", "ManufacturerData", "ServiceData", "ServicesResolved"};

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

// Applies the device properties of `path`; `added` when the device is new to the mirror. The
// caller holds the mirror's lock.
int apply_device_properties(Mirror& mirror, const std::string& path, const PropertySource& source, bool added);

}  // namespace zento::link::ble::bluez
