/*
 * Copies a service's UUID and device path from a property source into its mirror record, creating
 * the record if absent; a missing Device reads as empty.
 */
#include "link/ble/bluez/gatt_service_mirror.h"

#include "link/ble/bluez/dbus_read.h"
#include "link/ble/bluez/object_mirror.h"

namespace zento::link::ble::bluez {

int apply_service_properties(Mirror& mirror, const std::string& path, const PropertySource& source) {
  ServiceRecord& s = mirror.services[path];
  return source([&](const std::string& name, sd_bus_message* m) {
    if (name == "UUID") s.uuid = read_uuid(m);
    if (name == "Device") s.device = read_string(m).value_or("");
    return 0;
  });
}

}  // namespace zento::link::ble::bluez
