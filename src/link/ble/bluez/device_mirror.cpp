/*
 * Turns Device1 properties into DeviceRecord fields and CentralEvents. apply_device_properties
 * reads each property the source gives into the record at the path, then emits the events those
 * changes mean to the device's adapter. Connected, manufacturer data and service data are held
 * aside until the whole batch is read. The connected state is compared with the stored one, so
 * only a real change emits, and a disconnect also clears service resolution and ends the path's
 * notifications.
 */
#include "link/ble/bluez/device_mirror.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "core/utf8_text.h"
#include "link/ble/bluez/dbus_read.h"
#include "link/ble/bluez/object_mirror.h"
#include "link/ble/uuid_text.h"

#include <map>

namespace zento::link::ble::bluez {

namespace {

std::vector<core::Uuid> parse_uuids(const std::vector<std::string>& texts) {
  std::vector<core::Uuid> out;
  for (const auto& t : texts) {
    // Texts that parse_uuid rejects are dropped without notice.
    if (auto u = parse_uuid(t)) out.push_back(*u);
  }
  return out;
}

}  // namespace

CentralEvent device_event(CentralEvent::Kind kind, const DeviceRecord& d) {
  CentralEvent e{kind};
  if (d.address) e.peripheral = peripheral_id(*d.address);
  return e;
}

int apply_device_properties(Mirror& mirror, const std::string& path, const PropertySource& source, bool added) {
  // operator[] creates an empty record for a path not seen before, so the record stays in the
  // mirror even when its properties fail to read.
  DeviceRecord& d = mirror.devices[path];
  std::optional<bool> connected;
  std::optional<std::map<std::uint16_t, Bytes>> manufacturer;
  std::optional<std::map<std::string, Bytes>> service_data;
  bool uuids_changed = false, updated = false;
  int r = source([&](const std::string& name, sd_bus_message* m) {
    if (name == "Adapter") d.adapter = read_string(m).value_or("");
    else if (name == "Address") d.address = parse_address(read_string(m).value_or(""));
    else if (name == "Name") {
      // A name sd-bus refuses is no name: the device goes by the fallback name.
      auto raw = read_string(m);
      if (!raw) ZLOG_DEBUG(log::targets::kBleLib, "The name of {} cannot be read: it goes by the fallback name", path);
      d.name = raw ? std::optional<std::string>(core::utf8_lossy(*raw)) : std::nullopt;
      updated = true;
    } else if (name == "RSSI") d.rssi = read_int16(m);
    else if (name == "UUIDs") {
      d.uuids = parse_uuids(read_strings(m).value_or(std::vector<std::string>{}));
      uuids_changed = true;
    } else if (name == "Connected") connected = read_bool(m);
    else if (name == "ServicesResolved") d.services_resolved = read_bool(m).value_or(false);
    else if (name == "ManufacturerData") manufacturer = read_manufacturer_data(m);
    else if (name == "ServiceData") service_data = read_service_data(m);
    return 0;
  });
  // Without an address a device has no peripheral id, so nothing is emitted, but the read's result
  // code is still returned.
  if (!d.address) return r;
  if (added) mirror.emit(d.adapter, device_event(CentralEvent::Kind::DeviceDiscovered, d));
  // Only a Name property counts as an update; a batch holding only RSSI, for example, emits
  // nothing here.
  if (updated && !added) mirror.emit(d.adapter, device_event(CentralEvent::Kind::DeviceUpdated, d));
  // An empty UUID list emits no Services event, though the record's list is still replaced.
  if (uuids_changed && !d.uuids.empty()) {
    CentralEvent e = device_event(CentralEvent::Kind::Services, d);
    e.services = d.uuids;
    mirror.emit(d.adapter, e);
  }
  if (service_data && !service_data->empty()) {
    CentralEvent e = device_event(CentralEvent::Kind::ServiceData, d);
    e.service_data = std::move(*service_data);
    mirror.emit(d.adapter, e);
  }
  if (manufacturer && !manufacturer->empty()) {
    CentralEvent e = device_event(CentralEvent::Kind::ManufacturerData, d);
    e.manufacturer_data = std::move(*manufacturer);
    mirror.emit(d.adapter, e);
  }
  // `connected` stays unset when the batch lacks it or the bool cannot be read, which keeps the
  // stored state.
  if (connected && *connected != d.connected) {
    d.connected = *connected;
    if (!d.connected) {
      d.services_resolved = false;
      mirror.end_notifications(path);
    }
    mirror.emit(d.adapter, device_event(d.connected ? CentralEvent::Kind::DeviceConnected : CentralEvent::Kind::DeviceDisconnected, d));
  }
  return r;
}

}  // namespace zento::link::ble::bluez
