/*
 * Fills a characteristic's mirror record from a property source, then passes a later change of its
 * Value through the read echoes so that only real notifications reach the device's streams.
 */
#include "link/ble/bluez/gatt_characteristic_mirror.h"

#include "link/ble/bluez/dbus_read.h"
#include "link/ble/bluez/object_mirror.h"
#include "link/ble/central.h"

#include <optional>
#include <vector>

namespace zento::link::ble::bluez {

namespace {

// Maps BlueZ flag strings to the kProp bits; unknown flags add nothing and an empty list gives 0.
// For example, {"read", "notify"} gives kPropRead | kPropNotify.
std::uint8_t property_bits(const std::vector<std::string>& flags) {
  std::uint8_t bits = 0;
  for (const auto& f : flags) {
    if (f == "read") bits |= kPropRead;
    if (f == "write-without-response") bits |= kPropWriteWithoutResponse;
    if (f == "write") bits |= kPropWrite;
    if (f == "notify") bits |= kPropNotify;
  }
  return bits;
}

}  // namespace

int apply_characteristic_properties(Mirror& mirror, const std::string& path, const PropertySource& source, bool added) {
  // operator[] creates an empty record for a new path, so the record exists even when the source
  // carries none of these properties.
  CharacteristicRecord& c = mirror.characteristics[path];
  std::optional<Bytes> value;
  int r = source([&](const std::string& name, sd_bus_message* m) {
    if (name == "UUID") c.uuid = read_uuid(m);
    if (name == "Service") c.service = read_string(m).value_or("");
    if (name == "Flags") c.properties = property_bits(read_strings(m).value_or(std::vector<std::string>{}));
    // The Value is kept aside rather than stored in the record; read_bytes may give none.
    if (name == "Value") value = read_bytes(m);
    return 0;
  });
  // A changed value is a notification, unless it is the echo of a read of ours.
  if (value && !added) {
    // The Value of a newly added characteristic is its initial state, not a change, so it is not
    // notified. changed() gives none for a read's echo or for a change it holds back while a read
    // is in flight.
    if (std::optional<Bytes> notified = mirror.read_echoes.changed(path, std::move(*value))) mirror.notify_value(path, std::move(*notified));
  }
  return r;
}

}  // namespace zento::link::ble::bluez
