// org.bluez.Adapter1 in the mirror: an adapter's address, name and power, and the state updates
// a change of power means.
#pragma once

#include "link/ble/bluez/dbus_read.h"

#include <array>
#include <string>

namespace zento::link::ble::bluez {

struct Mirror;

inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";

// The properties the mirror reads, which BlueZ is asked for one by one when a message cannot give
// them.
inline constexpr std::array<const char*, 3> kAdapterProperties = {"Address", "Name", "Powered"};

struct AdapterRecord {
  std::string address;
  std::string name;
  bool powered = false;
};

// Applies the adapter properties of `path`; `added` when the adapter is new to the mirror. The
// caller holds the mirror's lock.
int apply_adapter_properties(Mirror& mirror, const std::string& path, const PropertySource& source, bool added);

}  // namespace zento::link::ble::bluez
