// The mirror of the objects BlueZ exports, kept from its ObjectManager and its signals: one record
// per object and interface (adapter, device, GATT service, characteristic; each interface's
// properties are read by its own file), and the event and notification streams its changes feed.
#pragma once

#include "core/bounded_queue.h"
#include "core/mutex.h"
#include "core/watch.h"
#include "link/ble/bluez/adapter_mirror.h"
#include "link/ble/bluez/device_mirror.h"
#include "link/ble/bluez/gatt_characteristic_mirror.h"
#include "link/ble/bluez/gatt_service_mirror.h"
#include "link/ble/central.h"

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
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
  // BlueZ announces the value every read returned as a change of the characteristic's Value, just
  // after the read's reply: those changes are no notifications. The values our reads returned,
  // by characteristic, in the order their changes are still to come.
  std::map<std::string, std::deque<Bytes>> read_echoes;
  core::WatchSender<std::uint64_t> version{0};

  // Sends `e` to the event streams of `adapter`.
  void emit(const std::string& adapter, const CentralEvent& e);
  // Sends `n` to the notification streams of `device`.
  void notify(const std::string& device, const Notification& n);
  void end_notifications(const std::string& device);
  // Whether a Value change of `path` is the echo of a read of ours; consumes it if so.
  bool take_read_echo(const std::string& path, const Bytes& value);
};

// Subscribes to BlueZ's signals, then reads every object it has: no change is lost between. Runs
// on the bus thread.
void start_mirror(sd_bus* bus, Mirror& mirror);

}  // namespace zento::link::ble::bluez
