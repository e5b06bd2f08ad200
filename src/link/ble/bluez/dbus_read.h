// Readers for the property dictionaries BlueZ sends (a{sv}): each entry's value is handed to
// the handler while the reader stands inside the variant; what the handler leaves unread is
// skipped.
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

// Calls `entry(name, contents_signature)` for every entry of the a{sv} at the reader.
int read_properties(sd_bus_message* m, const std::function<int(const std::string& name, const char* contents)>& entry);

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
