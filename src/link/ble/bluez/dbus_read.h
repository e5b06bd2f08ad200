// Readers for the properties BlueZ sends: each property's value is handed to an entry while the
// reader stands inside its variant; what the entry leaves unread is skipped. A value that sd-bus
// refuses (a string holding a Unicode noncharacter) reads as none.
#pragma once

#include "core/uuid.h"
#include "link/ble/central.h"

#include <systemd/sd-bus.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zento::link::ble::bluez {

// One property: its name, and the message whose reader stands inside the property's variant.
using PropertyEntry = std::function<int(const std::string& name, sd_bus_message* value)>;
// The properties of one interface of one object, however BlueZ gave them, each handed to the entry
// in turn.
using PropertySource = std::function<int(const PropertyEntry& entry)>;

// Calls `entry` for every entry of the a{sv} at the reader of `m`.
int read_properties(sd_bus_message* m, const PropertyEntry& entry);
// The a{sv} at the reader of `m` as a source.
PropertySource properties_in(sd_bus_message* m);
// Calls `entry` for the one property `name` whose variant is at the reader of `m` (a Get reply).
int read_property(sd_bus_message* m, const std::string& name, const PropertyEntry& entry);

// Whether sd-bus can read every value in the body of `m`: once it refuses one it reads nothing
// after it. Leaves the reader at the start of the body.
bool fully_readable(sd_bus_message* m);

std::optional<std::string> read_string(sd_bus_message* m);  // "s" or "o"
// "s" holding a UUID; nil when there is none or the text is no UUID.
core::Uuid read_uuid(sd_bus_message* m);
std::optional<bool> read_bool(sd_bus_message* m);
std::optional<std::int16_t> read_int16(sd_bus_message* m);
std::optional<std::vector<std::string>> read_strings(sd_bus_message* m);
std::optional<Bytes> read_bytes(sd_bus_message* m);
// a{qv} whose values hold ay.
std::optional<std::map<std::uint16_t, Bytes>> read_manufacturer_data(sd_bus_message* m);
// a{sv} whose values hold ay.
std::optional<std::map<std::string, Bytes>> read_service_data(sd_bus_message* m);

}  // namespace zento::link::ble::bluez
