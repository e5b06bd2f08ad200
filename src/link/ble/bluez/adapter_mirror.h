// org.bluez.Adapter1 in the mirror: an adapter's address, name and power, and the state updates
// a change of power means.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace zento::link::ble::bluez {

struct Mirror;

inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";

struct AdapterRecord {
  std::string address;
  std::string name;
  bool powered = false;
};

// Applies the adapter properties (a{sv} at the reader) of `path`; `added` when the adapter is new
// to the mirror. The caller holds the mirror's lock.
int apply_adapter_properties(Mirror& mirror, const std::string& path, sd_bus_message* m, bool added);

}  // namespace zento::link::ble::bluez
