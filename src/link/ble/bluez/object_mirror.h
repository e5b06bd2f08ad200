// The mirror of the objects BlueZ exports, kept from its ObjectManager and its signals: one record
// per object and interface (adapter, device, GATT service, characteristic; each interface's
// properties are read by its own file), and the event and notification streams its changes feed.
// Only BlueZ writes it: the signals it acts on are those whose sender is the unique name that owned
// org.bluez when its objects were read (bluez_presence.h follows the owner).
#pragma once

#include "core/bounded_queue.h"
#include "core/mutex.h"
#include "core/watch.h"
#include "link/ble/bluez/adapter_mirror.h"
#include "link/ble/bluez/device_mirror.h"
#include "link/ble/bluez/gatt_characteristic_mirror.h"
#include "link/ble/bluez/gatt_service_mirror.h"
#include "link/ble/bluez/read_echoes.h"
#include "link/ble/central.h"

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zento::link::ble::bluez {

// The room of every event and notification stream. The bus thread never waits for a consumer:
// what a full stream cannot take is dropped, and said.
inline constexpr std::size_t kStreamCapacity = 4096;

// Written on the bus thread only; read anywhere under `mutex`. Every change bumps `version`, which
// the waits for a state (services resolved) watch.
struct Mirror {
  core::Mutex mutex{"BlueZ object mirror"};
  std::map<std::string, AdapterRecord> adapters;
  std::map<std::string, DeviceRecord> devices;
  std::map<std::string, ServiceRecord> services;
  std::map<std::string, CharacteristicRecord> characteristics;
  std::map<std::string, std::vector<core::QueueSender<CentralEvent>>> event_streams;        // by adapter
  std::map<std::string, std::vector<core::QueueSender<Notification>>> notification_streams;  // by device
  // BlueZ announces the value every read of ours returned as a change of the characteristic's
  // Value: those changes are no notifications. By characteristic path.
  ReadEchoes read_echoes;
  core::WatchSender<std::uint64_t> version{0};
  // The unique name of the BlueZ whose objects the mirror holds; empty while none is on the bus.
  std::string owner;
  // How many times BlueZ has gone away: the adapters and peripherals handed out before the last
  // departure are no longer served, even once BlueZ is back.
  std::uint64_t epoch = 0;

  // Whether BlueZ is here, and has not gone away since `since`. The caller holds `mutex`.
  bool serves(std::uint64_t since) const { return !owner.empty() && epoch == since; }

  // Sends `e` to the event streams of `adapter`.
  void emit(const std::string& adapter, const CentralEvent& e);
  // Sends `n` to the notification streams of `device`.
  void notify(const std::string& device, const Notification& n);
  void end_notifications(const std::string& device);
  // Sends a notification of the characteristic at `path` to its device's notification streams.
  void notify_value(const std::string& path, Bytes value);
};

// Subscribes to BlueZ's signals (those from the mirror's owner are applied, any other sender's are
// ignored). A signal that sd-bus cannot read to the end is applied as BlueZ answers when asked
// for what it announced (object_fetch.h). Runs on the bus thread, before load_mirror.
void subscribe_mirror(sd_bus* bus, Mirror& mirror);

// Reads every object of the BlueZ that `owner` (a unique name) is and makes it the mirror's owner;
// false when it does not answer. A listing that sd-bus cannot read to the end is replaced by asking
// for each object (object_fetch.h). The signals it sends meanwhile wait: no change is lost. Runs on
// the bus thread.
bool load_mirror(sd_bus* bus, Mirror& mirror, std::string_view owner);

// BlueZ went away: every device it held connected is reported disconnected, every event and
// notification stream ends, the records go and the epoch advances. Runs on the bus thread.
void empty_mirror(Mirror& mirror);

}  // namespace zento::link::ble::bluez
