/*
 * Copies an adapter's Address, Name and Powered properties into its mirror record and turns a
 * change of power into a state update for that adapter's path.
 */
#include "link/ble/bluez/adapter_mirror.h"

#include "link/ble/bluez/dbus_read.h"
#include "link/ble/bluez/object_mirror.h"

#include <optional>

namespace zento::link::ble::bluez {

int apply_adapter_properties(Mirror& mirror, const std::string& path, const PropertySource& source, bool added) {
  // operator[] creates the record for a new path, so it starts with empty strings and power off.
  AdapterRecord& a = mirror.adapters[path];
  std::optional<bool> powered;
  int r = source([&](const std::string& name, sd_bus_message* m) {
    // A value that cannot be read as a string is stored as an empty string.
    if (name == "Address") a.address = read_string(m).value_or("");
    if (name == "Name") a.name = read_string(m).value_or("");
    if (name == "Powered") powered = read_bool(m);
    return 0;
  });
  // Without Powered in the source nothing changes. A newly added adapter takes the value even when
  // it equals the default, but raises no event, because event streams get the current state when
  // they open.
  if (powered && (*powered != a.powered || added)) {
    a.powered = *powered;
    if (!added) {
      CentralEvent e{CentralEvent::Kind::StateUpdate};
      e.state = a.powered ? CentralAdapterState::PoweredOn : CentralAdapterState::PoweredOff;
      mirror.emit(path, e);
    }
  }
  return r;
}

}  // namespace zento::link::ble::bluez
