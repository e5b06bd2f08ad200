#include "link/ble/bluez/object_mirror.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "core/log_throttle.h"
#include "link/ble/bluez/bus_thread.h"
#include "link/ble/bluez/dbus_read.h"
#include "link/ble/bluez/object_fetch.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

namespace zento::link::ble::bluez {

namespace {

template <class T>
void send_or_drop(core::QueueSender<T>& stream, T value, std::string_view what) {
  // A callback slower than a flood of notifications drops one per notification: throttled.
  static log::Throttle& g_stream_full_logs = *new log::Throttle();  // never destroyed
  auto sent = stream.try_send(std::move(value));
  if (!sent && sent.error().kind == core::TrySendError<T>::Kind::Full) {
    ZLOG_WARN_LIMITED(g_stream_full_logs, log::targets::kBleLib, "BLE {} stream is full ({} waiting): one dropped", what,
                      kStreamCapacity);
  }
}

// The properties the mirror reads of an interface; none for an interface it keeps no record of.
std::span<const char* const> mirrored_properties(std::string_view interface) {
  if (interface == kAdapterInterface) return kAdapterProperties;
  if (interface == kDeviceInterface) return kDeviceProperties;
  if (interface == kServiceInterface) return kServiceProperties;
  if (interface == kCharacteristicInterface) return kCharacteristicProperties;
  return {};
}

// Whether the mirror holds a record of `interface` for `path`. The caller holds the mirror's lock.
bool holds(const Mirror& mirror, const std::string& path, std::string_view interface) {
  if (interface == kAdapterInterface) return mirror.adapters.count(path) > 0;
  if (interface == kDeviceInterface) return mirror.devices.count(path) > 0;
  if (interface == kServiceInterface) return mirror.services.count(path) > 0;
  if (interface == kCharacteristicInterface) return mirror.characteristics.count(path) > 0;
  return false;
}

// Applies one mirrored interface's properties to the mirror, raising the events they mean. The
// caller holds the mirror's lock.
int apply_properties(Mirror& mirror, const std::string& path, std::string_view interface, const PropertySource& source, bool added) {
  if (interface == kAdapterInterface) return apply_adapter_properties(mirror, path, source, added);
  if (interface == kDeviceInterface) return apply_device_properties(mirror, path, source, added);
  if (interface == kServiceInterface) return apply_service_properties(mirror, path, source);
  if (interface == kCharacteristicInterface) return apply_characteristic_properties(mirror, path, source, added);
  return 0;
}

// Reads a{sa{sv}} (interfaces and their properties) of the object at `path`; the properties of
// interfaces the mirror keeps no record of are skipped.
int apply_interfaces(Mirror& mirror, const std::string& path, sd_bus_message* m) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
    const char* interface = nullptr;
    if ((r = sd_bus_message_read(m, "s", &interface)) < 0) return r;
    r = mirrored_properties(interface).empty() ? sd_bus_message_skip(m, "a{sv}") : apply_properties(mirror, path, interface, properties_in(m), true);
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Asks BlueZ for each mirrored interface of `path` that `wanted` accepts, without the mirror's lock.
void fetch_object(sd_bus* bus, const std::string& owner, const std::string& path, const Introspection& object,
                  const std::function<bool(const std::string&)>& wanted, std::vector<FetchedInterface>& out) {
  for (const auto& interface : object.interfaces) {
    std::span<const char* const> properties = mirrored_properties(interface);
    if (properties.empty() || !wanted(interface)) continue;
    if (auto fetched = fetch_interface(bus, owner, path, interface, properties)) out.push_back(std::move(*fetched));
  }
}

// Asks BlueZ for every mirrored interface of the objects at and below `path`.
void fetch_tree(sd_bus* bus, const std::string& owner, const std::string& path, std::vector<FetchedInterface>& out) {
  std::optional<Introspection> object = introspect(bus, owner, path);
  if (!object) return;
  fetch_object(bus, owner, path, *object, [](const std::string&) { return true; }, out);
  for (const auto& child : object->children) fetch_tree(bus, owner, path == "/" ? "/" + child : path + "/" + child, out);
}

// Applies what BlueZ answered, as objects it lists (`added`) or properties it changed.
void apply_fetched(Mirror& mirror, const std::vector<FetchedInterface>& fetched, bool added) {
  std::lock_guard lock(mirror.mutex);
  for (const auto& f : fetched) (void)apply_properties(mirror, f.path, f.interface, f.source(), added);
}

// The record of one interface of `path` goes; the object is gone with the record of its main
// interface. BlueZ removes secondary interfaces alone (Battery1 when a device disconnects,
// LEAdvertisingManager1 from an adapter), which the mirror holds no record of.
void forget(Mirror& mirror, const std::string& path, std::string_view interface) {
  if (interface == kDeviceInterface) {
    if (auto d = mirror.devices.find(path); d != mirror.devices.end()) {
      if (d->second.connected) mirror.emit(d->second.adapter, device_event(CentralEvent::Kind::DeviceDisconnected, d->second));
      mirror.end_notifications(path);
      mirror.devices.erase(d);
    }
  } else if (interface == kAdapterInterface) {
    // An unplugged adapter ends its discovery as a power-off does; its event streams end with it.
    if (mirror.adapters.erase(path) > 0) {
      CentralEvent off{CentralEvent::Kind::StateUpdate};
      off.state = CentralAdapterState::PoweredOff;
      mirror.emit(path, off);
      mirror.event_streams.erase(path);
    }
  } else if (interface == kServiceInterface) {
    mirror.services.erase(path);
  } else if (interface == kCharacteristicInterface) {
    mirror.characteristics.erase(path);
    mirror.read_echoes.forget(path);
  }
}

// Whether `m` comes from the BlueZ the mirror shows. Any local process may send a signal that
// names BlueZ's paths and interfaces; only BlueZ's own are believed. The bus thread is the one
// writer of the owner, so it reads it without the lock.
bool from_owner(const Mirror& mirror, sd_bus_message* m) {
  const char* sender = sd_bus_message_get_sender(m);
  return sender != nullptr && !mirror.owner.empty() && mirror.owner == sender;
}

int on_interfaces_added(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& mirror = *static_cast<Mirror*>(userdata);
  const char* path = nullptr;
  if (!from_owner(mirror, m)) return 0;
  const bool readable = fully_readable(m);
  if (sd_bus_message_read(m, "o", &path) < 0) return 0;
  if (readable) {
    std::lock_guard lock(mirror.mutex);
    (void)apply_interfaces(mirror, path, m);
  } else {
    ZLOG_DEBUG(log::targets::kBleLib, "sd-bus cannot read all that BlueZ announced of {}: asking for it", path);
    // The interfaces announced are those of the object that the mirror lacks.
    std::vector<FetchedInterface> fetched;
    if (auto object = introspect(sd_bus_message_get_bus(m), mirror.owner, path)) {
      fetch_object(sd_bus_message_get_bus(m), mirror.owner, path, *object, [&](const std::string& interface) {
        std::lock_guard lock(mirror.mutex);
        return !holds(mirror, path, interface);
      }, fetched);
    }
    apply_fetched(mirror, fetched, true);
  }
  mirror.version.send(mirror.version.borrow() + 1);
  return 0;
}

int on_interfaces_removed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& mirror = *static_cast<Mirror*>(userdata);
  const char* path = nullptr;
  if (!from_owner(mirror, m) || sd_bus_message_read(m, "o", &path) < 0) return 0;
  // Interface names come from BlueZ's own code, never from a peer.
  std::optional<std::vector<std::string>> interfaces = read_strings(m);
  if (!interfaces) return 0;
  {
    std::lock_guard lock(mirror.mutex);
    for (const auto& interface : *interfaces) forget(mirror, path, interface);
  }
  mirror.version.send(mirror.version.borrow() + 1);
  return 0;
}

int on_properties_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& mirror = *static_cast<Mirror*>(userdata);
  const char* path = sd_bus_message_get_path(m);
  const char* interface = nullptr;
  if (!from_owner(mirror, m) || path == nullptr) return 0;
  const bool readable = fully_readable(m);
  if (sd_bus_message_read(m, "s", &interface) < 0) return 0;
  // Services do not change; the other records take what changed.
  auto takes_changes = [&] {
    std::lock_guard lock(mirror.mutex);
    return interface != std::string_view(kServiceInterface) && holds(mirror, path, interface);
  };
  if (!takes_changes()) return 0;
  if (readable) {
    std::lock_guard lock(mirror.mutex);
    (void)apply_properties(mirror, path, interface, properties_in(m), false);
  } else {
    ZLOG_DEBUG(log::targets::kBleLib, "sd-bus cannot read all that BlueZ changed of {} ({}): asking for it", path, interface);
    std::vector<FetchedInterface> fetched;
    if (auto f = fetch_interface(sd_bus_message_get_bus(m), mirror.owner, path, interface, mirrored_properties(interface))) fetched.push_back(std::move(*f));
    apply_fetched(mirror, fetched, false);
  }
  mirror.version.send(mirror.version.borrow() + 1);
  return 0;
}

}  // namespace

void Mirror::emit(const std::string& adapter, const CentralEvent& e) {
  auto it = event_streams.find(adapter);
  if (it == event_streams.end()) return;
  std::erase_if(it->second, [](const auto& s) { return s.is_closed(); });
  for (auto& s : it->second) send_or_drop(s, e, "event");
}

void Mirror::notify(const std::string& device, const Notification& n) {
  auto streams = notification_streams.find(device);
  if (streams == notification_streams.end()) return;
  for (auto& s : streams->second) send_or_drop(s, n, "notification");
}

void Mirror::end_notifications(const std::string& device) {
  notification_streams.erase(device);
  // A read the link went down under is not echoed.
  read_echoes.forget_device(device);
}

void Mirror::notify_value(const std::string& path, Bytes value) {
  auto c = characteristics.find(path);
  if (c == characteristics.end()) return;
  auto service = services.find(c->second.service);
  if (service != services.end()) notify(service->second.device, Notification{c->second.uuid, service->second.uuid, std::move(value)});
}

void subscribe_mirror(sd_bus* bus, Mirror& mirror) {
  // The bus daemon passes on only the signals of org.bluez's owner; the handlers check the sender
  // against the owner whose objects were read.
  sd_bus_match_signal(bus, nullptr, kBluezService, nullptr, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded", on_interfaces_added, &mirror);
  sd_bus_match_signal(bus, nullptr, kBluezService, nullptr, "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved", on_interfaces_removed, &mirror);
  sd_bus_match_signal(bus, nullptr, kBluezService, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", on_properties_changed, &mirror);
}

bool load_mirror(sd_bus* bus, Mirror& mirror, std::string_view owner) {
  const std::string name(owner);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const bool answered =
      sd_bus_call_method(bus, name.c_str(), "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", &error, &reply, "") >= 0;
  if (answered && !fully_readable(reply)) {
    ZLOG_DEBUG(log::targets::kBleLib, "sd-bus cannot read all of BlueZ's object listing: asking for each object");
    std::vector<FetchedInterface> fetched;
    fetch_tree(bus, name, "/", fetched);
    apply_fetched(mirror, fetched, true);
  } else if (answered) {
    std::lock_guard lock(mirror.mutex);
    if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}") >= 0) {
      while (sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}") > 0) {
        const char* path = nullptr;
        if (sd_bus_message_read(reply, "o", &path) < 0 || apply_interfaces(mirror, path, reply) < 0) break;
        sd_bus_message_exit_container(reply);
      }
    }
  }
  if (answered) {
    std::lock_guard lock(mirror.mutex);
    mirror.owner = name;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  mirror.version.send(mirror.version.borrow() + 1);
  return answered;
}

void empty_mirror(Mirror& mirror) {
  {
    std::lock_guard lock(mirror.mutex);
    for (const auto& [path, d] : mirror.devices) {
      if (d.connected) mirror.emit(d.adapter, device_event(CentralEvent::Kind::DeviceDisconnected, d));
    }
    mirror.event_streams.clear();
    mirror.notification_streams.clear();
    mirror.read_echoes.clear();
    mirror.adapters.clear();
    mirror.devices.clear();
    mirror.services.clear();
    mirror.characteristics.clear();
    mirror.owner.clear();
    ++mirror.epoch;
  }
  mirror.version.send(mirror.version.borrow() + 1);
}

}  // namespace zento::link::ble::bluez
