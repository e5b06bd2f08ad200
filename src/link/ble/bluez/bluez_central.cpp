#include "link/ble/bluez/bluez_central.h"

#include "core/lazy.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/mutex.h"
#include "core/utf8_text.h"
#include "core/watch.h"
#include "link/ble/bluez/bus_thread.h"
#include "link/ble/bluez/dbus_read.h"
#include "link/ble/bluez/device_address.h"
#include "link/ble/gatt_profile.h"
#include "link/ble/uuid_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>

namespace zento::link::ble::bluez {

namespace {

constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
constexpr const char* kServiceInterface = "org.bluez.GattService1";
constexpr const char* kCharacteristicInterface = "org.bluez.GattCharacteristic1";
constexpr std::size_t kStreamCapacity = 4096;

// The bus thread never waits for a consumer: what a full stream cannot take is dropped, and said.
template <class T>
void send_or_drop(core::QueueSender<T>& stream, T value, std::string_view what) {
  auto sent = stream.try_send(std::move(value));
  if (!sent && sent.error().kind == core::TrySendError<T>::Kind::Full) {
    ZLOG_WARN(log::targets::kBleLib, "BLE {} stream is full ({} waiting): one dropped", what, kStreamCapacity);
  }
}

struct AdapterRecord {
  std::string address;
  std::string name;
  bool powered = false;
};

struct DeviceRecord {
  std::string adapter;
  std::optional<DeviceAddress> address;
  std::optional<std::string> name;
  std::optional<std::int16_t> rssi;
  std::vector<core::Uuid> uuids;
  bool connected = false;
  bool services_resolved = false;
};

struct ServiceRecord {
  core::Uuid uuid;
  std::string device;
};

struct CharacteristicRecord {
  core::Uuid uuid;
  std::string service;
  std::uint8_t properties = 0;
};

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

core::Uuid uuid_or_nil(const std::optional<std::string>& text) {
  if (!text) return {};
  auto u = parse_uuid(*text);
  return u ? *u : core::Uuid{};
}

std::vector<core::Uuid> parse_uuids(const std::vector<std::string>& texts) {
  std::vector<core::Uuid> out;
  for (const auto& t : texts) {
    if (auto u = parse_uuid(t)) out.push_back(*u);
  }
  return out;
}

// The mirror of BlueZ's objects. Written on the bus thread only; read anywhere under `mutex`.
// Every change bumps `version`, which the waits for a state (services resolved) watch.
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

  void emit(const std::string& adapter, const CentralEvent& e) {
    auto it = event_streams.find(adapter);
    if (it == event_streams.end()) return;
    std::erase_if(it->second, [](const auto& s) { return s.is_closed(); });
    for (auto& s : it->second) send_or_drop(s, e, "event");
  }
  void end_notifications(const std::string& device) {
    notification_streams.erase(device);
    // A read the link went down under is not echoed.
    std::erase_if(read_echoes, [&](const auto& echo) { return echo.first.starts_with(device + "/"); });
  }

  // Whether a Value change of `path` is the echo of a read of ours; consumes it if so.
  bool take_read_echo(const std::string& path, const Bytes& value) {
    auto echoes = read_echoes.find(path);
    if (echoes == read_echoes.end() || echoes->second.empty() || echoes->second.front() != value) return false;
    echoes->second.pop_front();
    if (echoes->second.empty()) read_echoes.erase(echoes);
    return true;
  }
};

CentralEvent device_event(CentralEvent::Kind kind, const DeviceRecord& d) {
  CentralEvent e{kind};
  if (d.address) e.peripheral = peripheral_id(*d.address);
  return e;
}

// Applies one interface's properties (a{sv} at the reader) to the mirror, raising the events
// they mean. The caller holds the mirror's lock.
int apply_properties(Mirror& mirror, const std::string& path, const std::string& interface, sd_bus_message* m, bool added) {
  if (interface == kAdapterInterface) {
    AdapterRecord& a = mirror.adapters[path];
    std::optional<bool> powered;
    int r = read_properties(m, [&](const std::string& name, const char*) {
      if (name == "Address") a.address = read_string(m).value_or("");
      if (name == "Name") a.name = read_string(m).value_or("");
      if (name == "Powered") powered = read_bool(m);
      return 0;
    });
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
  if (interface == kDeviceInterface) {
    DeviceRecord& d = mirror.devices[path];
    std::optional<bool> connected;
    std::optional<std::map<std::uint16_t, Bytes>> manufacturer;
    std::optional<std::map<std::string, Bytes>> service_data;
    bool uuids_changed = false, updated = false;
    int r = read_properties(m, [&](const std::string& name, const char*) {
      if (name == "Adapter") d.adapter = read_string(m).value_or("");
      else if (name == "Address") d.address = parse_address(read_string(m).value_or(""));
      else if (name == "Name") {
        auto raw = read_string(m);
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
    if (!d.address) return r;
    if (added) mirror.emit(d.adapter, device_event(CentralEvent::Kind::DeviceDiscovered, d));
    if (updated && !added) mirror.emit(d.adapter, device_event(CentralEvent::Kind::DeviceUpdated, d));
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
  if (interface == kServiceInterface) {
    ServiceRecord& s = mirror.services[path];
    return read_properties(m, [&](const std::string& name, const char*) {
      if (name == "UUID") s.uuid = uuid_or_nil(read_string(m));
      if (name == "Device") s.device = read_string(m).value_or("");
      return 0;
    });
  }
  if (interface == kCharacteristicInterface) {
    CharacteristicRecord& c = mirror.characteristics[path];
    std::optional<Bytes> value;
    int r = read_properties(m, [&](const std::string& name, const char*) {
      if (name == "UUID") c.uuid = uuid_or_nil(read_string(m));
      if (name == "Service") c.service = read_string(m).value_or("");
      if (name == "Flags") c.properties = property_bits(read_strings(m).value_or(std::vector<std::string>{}));
      if (name == "Value") value = read_bytes(m);
      return 0;
    });
    // A changed value is a notification, unless it repeats what a read of ours returned.
    if (value && !added && !mirror.take_read_echo(path, *value)) {
      auto service = mirror.services.find(c.service);
      if (service != mirror.services.end()) {
        auto streams = mirror.notification_streams.find(service->second.device);
        if (streams != mirror.notification_streams.end()) {
          for (auto& s : streams->second) send_or_drop(s, Notification{c.uuid, service->second.uuid, *value}, "notification");
        }
      }
    }
    return r;
  }
  return sd_bus_message_skip(m, "a{sv}");
}

// Reads a{sa{sv}} (interfaces and their properties) of the object at `path`.
int apply_interfaces(Mirror& mirror, const std::string& path, sd_bus_message* m) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
    const char* interface = nullptr;
    if ((r = sd_bus_message_read(m, "s", &interface)) < 0) return r;
    if ((r = apply_properties(mirror, path, interface, m, true)) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

void forget(Mirror& mirror, const std::string& path) {
  if (auto d = mirror.devices.find(path); d != mirror.devices.end()) {
    if (d->second.connected) mirror.emit(d->second.adapter, device_event(CentralEvent::Kind::DeviceDisconnected, d->second));
    mirror.end_notifications(path);
    mirror.devices.erase(d);
  }
  mirror.adapters.erase(path);
  mirror.services.erase(path);
  mirror.characteristics.erase(path);
  mirror.read_echoes.erase(path);
}

int on_interfaces_added(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& mirror = *static_cast<Mirror*>(userdata);
  const char* path = nullptr;
  if (sd_bus_message_read(m, "o", &path) < 0) return 0;
  {
    std::lock_guard lock(mirror.mutex);
    (void)apply_interfaces(mirror, path, m);
  }
  mirror.version.send(mirror.version.borrow() + 1);
  return 0;
}

int on_interfaces_removed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& mirror = *static_cast<Mirror*>(userdata);
  const char* path = nullptr;
  if (sd_bus_message_read(m, "o", &path) < 0) return 0;
  {
    std::lock_guard lock(mirror.mutex);
    forget(mirror, path);
  }
  mirror.version.send(mirror.version.borrow() + 1);
  return 0;
}

int on_properties_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& mirror = *static_cast<Mirror*>(userdata);
  const char* path = sd_bus_message_get_path(m);
  const char* interface = nullptr;
  if (path == nullptr || sd_bus_message_read(m, "s", &interface) < 0) return 0;
  {
    std::lock_guard lock(mirror.mutex);
    bool known = mirror.adapters.count(path) || mirror.devices.count(path) || mirror.characteristics.count(path);
    if (known) (void)apply_properties(mirror, path, interface, m, false);
  }
  mirror.version.send(mirror.version.borrow() + 1);
  return 0;
}

// Subscribes to BlueZ's signals, then reads every object it has: no change is lost between.
void start_mirror(sd_bus* bus, Mirror& mirror) {
  sd_bus_match_signal(bus, nullptr, nullptr, nullptr, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded", on_interfaces_added, &mirror);
  sd_bus_match_signal(bus, nullptr, nullptr, nullptr, "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved", on_interfaces_removed, &mirror);
  sd_bus_match_signal(bus, nullptr, kBluezService, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", on_properties_changed, &mirror);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, kBluezService, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", &error, &reply, "") >= 0) {
    std::lock_guard lock(mirror.mutex);
    if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}") >= 0) {
      while (sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}") > 0) {
        const char* path = nullptr;
        if (sd_bus_message_read(reply, "o", &path) < 0 || apply_interfaces(mirror, path, reply) < 0) break;
        sd_bus_message_exit_container(reply);
      }
    }
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
}

// The bus thread and the mirror it keeps. A bus that could not be opened is tried again at the
// next use: the system's D-Bus may start after the process.
class Bus {
 public:
  Mirror& mirror() { return mirror_; }

  Result<BusThread*, std::string> thread() {
    std::lock_guard lock(mutex_);
    if (thread_ == nullptr) {
      auto opened = BusThread::open([this](sd_bus* b) { start_mirror(b, mirror_); });
      if (!opened) return Err{opened.error()};
      thread_ = opened.value();
    }
    return thread_;
  }

 private:
  core::Mutex mutex_{"BlueZ bus"};
  BusThread* thread_ = nullptr;
  Mirror mirror_;
};

// Never destroyed: the bus thread serves until the process exits.
constinit const core::Lazy<Bus> BUS{[] { return new Bus(); }};

// Calls `member` on `path`; `append` adds the arguments, `parse` reads the reply.
template <class T>
core::Task<BleResult<T>> call(std::string path, const char* interface, const char* member,
                              core::UniqueFunction<int(sd_bus_message*)> append,
                              core::UniqueFunction<BleResult<T>(sd_bus_message*)> parse) {
  auto thread = BUS->thread();
  if (!thread) co_return Err{BleError{thread.error()}};
  co_return co_await (*thread)->run<T>([path = std::move(path), interface, member, append = std::move(append),
                                           parse = std::move(parse)](sd_bus* bus, core::OneshotSender<BleResult<T>> tx) mutable {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus, &m, kBluezService, path.c_str(), interface, member);
    if (r >= 0) r = append(m);
    if (r < 0) {
      sd_bus_message_unref(m);
      (void)tx.send(Err{BleError{error_text(nullptr, r)}});
      return;
    }
    call_async(bus, m, [tx = std::move(tx), parse = std::move(parse)](sd_bus_message* reply) mutable {
      if (reply == nullptr) {
        (void)tx.send(Err{BleError{"Failed to send the call"}});
      } else if (sd_bus_message_is_method_error(reply, nullptr)) {
        (void)tx.send(Err{BleError{error_text(sd_bus_message_get_error(reply), sd_bus_message_get_errno(reply))}});
      } else {
        (void)tx.send(parse(reply));
      }
    });
    sd_bus_message_unref(m);
  });
}

core::Task<BleResult<void>> call_void(std::string path, const char* interface, const char* member,
                                      core::UniqueFunction<int(sd_bus_message*)> append = [](sd_bus_message*) { return 0; }) {
  auto r = co_await call<Unit>(std::move(path), interface, member, std::move(append), [](sd_bus_message*) { return BleResult<Unit>(Unit{}); });
  if (!r) co_return Err{r.error()};
  co_return BleResult<void>{};
}

int append_empty_options(sd_bus_message* m) {
  int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  return r < 0 ? r : sd_bus_message_close_container(m);
}

class BluezPeripheral : public Peripheral {
 public:
  BluezPeripheral(std::string path, const core::Uuid& id) : path_(std::move(path)), id_(id) {}

  core::Uuid id() const override { return id_; }

  core::Task<BleResult<std::optional<PeripheralProperties>>> properties() override {
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    auto d = mirror.devices.find(path_);
    if (d == mirror.devices.end()) co_return std::optional<PeripheralProperties>();
    co_return std::optional<PeripheralProperties>(PeripheralProperties{d->second.name, d->second.rssi, d->second.uuids});
  }

  bool is_connected() const override {
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    auto d = mirror.devices.find(path_);
    return d != mirror.devices.end() && d->second.connected;
  }

  core::Task<BleResult<void>> connect() override { return call_void(path_, kDeviceInterface, "Connect"); }

  core::Task<BleResult<void>> discover_services() override {
    // BlueZ discovers the services itself once connected, and says so in ServicesResolved.
    auto version = BUS->mirror().version.subscribe();
    for (;;) {
      {
        std::lock_guard lock(BUS->mirror().mutex);
        auto d = BUS->mirror().devices.find(path_);
        if (d == BUS->mirror().devices.end() || !d->second.connected) co_return Err{BleError{"Not connected"}};
        if (d->second.services_resolved) co_return BleResult<void>{};
      }
      if (!co_await version.changed()) co_return Err{BleError{"The bus connection was lost"}};
    }
  }

  std::vector<Characteristic> characteristics() const override {
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    std::vector<Characteristic> out;
    for (const auto& [path, c] : mirror.characteristics) {
      auto s = mirror.services.find(c.service);
      if (s != mirror.services.end() && s->second.device == path_) out.push_back({c.uuid, s->second.uuid, c.properties});
    }
    sort_characteristics(out);
    return out;
  }

  core::Task<BleResult<void>> subscribe(const Characteristic& c) override {
    auto path = characteristic_path(c);
    if (!path) co_return Err{path.error()};
    co_return co_await call_void(*path, kCharacteristicInterface, "StartNotify");
  }

  core::Task<BleResult<Bytes>> read(const Characteristic& c) override {
    auto path = characteristic_path(c);
    if (!path) co_return Err{path.error()};
    co_return co_await call<Bytes>(*path, kCharacteristicInterface, "ReadValue", append_empty_options, [echoed = *path](sd_bus_message* reply) -> BleResult<Bytes> {
      auto value = read_bytes(reply);
      if (!value) return Err{BleError{"Malformed ReadValue reply"}};
      // The reply is handled on the bus thread before the Value change that follows it.
      Mirror& mirror = BUS->mirror();
      std::lock_guard lock(mirror.mutex);
      mirror.read_echoes[echoed].push_back(*value);
      return std::move(*value);
    });
  }

  core::Task<BleResult<void>> write(const Characteristic& c, Bytes value, WriteType type) override {
    auto path = characteristic_path(c);
    if (!path) co_return Err{path.error()};
    const char* kind = type == WriteType::WithoutResponse ? "command" : "request";
    co_return co_await call_void(*path, kCharacteristicInterface, "WriteValue", [value = std::move(value), kind](sd_bus_message* m) {
      int r = sd_bus_message_append_array(m, 'y', value.data(), value.size());
      if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "type", "s", kind);
      return r;
    });
  }

  core::Task<BleResult<NotificationStream>> notifications() override {
    Mirror& mirror = BUS->mirror();
    auto [tx, rx] = core::bounded_queue<Notification>(kStreamCapacity);
    std::lock_guard lock(mirror.mutex);
    auto d = mirror.devices.find(path_);
    if (d == mirror.devices.end() || !d->second.connected) co_return Err{BleError{"Not connected"}};
    mirror.notification_streams[path_].push_back(std::move(tx));
    co_return std::move(rx);
  }

  core::Task<BleResult<void>> disconnect() override { return call_void(path_, kDeviceInterface, "Disconnect"); }

 private:
  Result<std::string, BleError> characteristic_path(const Characteristic& c) const {
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    for (const auto& [path, record] : mirror.characteristics) {
      auto s = mirror.services.find(record.service);
      if (record.uuid == c.uuid && s != mirror.services.end() && s->second.device == path_ && s->second.uuid == c.service) return path;
    }
    return Err{BleError{fmt::format("Characteristic {} not found", c.uuid.to_string())}};
  }

  const std::string path_;
  const core::Uuid id_;
};

class BluezAdapter : public Adapter {
 public:
  explicit BluezAdapter(std::string path) : path_(std::move(path)) {}

  core::Task<BleResult<std::string>> info() override {
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    auto a = mirror.adapters.find(path_);
    if (a == mirror.adapters.end()) co_return Err{BleError{"Adapter not found"}};
    co_return fmt::format("{} ({}, {})", path_.substr(path_.rfind('/') + 1), a->second.address, core::utf8_lossy(a->second.name));
  }

  core::Task<BleResult<EventStream>> events() override {
    Mirror& mirror = BUS->mirror();
    auto [tx, rx] = core::bounded_queue<CentralEvent>(kStreamCapacity);
    std::lock_guard lock(mirror.mutex);
    auto a = mirror.adapters.find(path_);
    if (a == mirror.adapters.end()) co_return Err{BleError{"Adapter not found"}};
    CentralEvent first{CentralEvent::Kind::StateUpdate};
    first.state = a->second.powered ? CentralAdapterState::PoweredOn : CentralAdapterState::PoweredOff;
    (void)tx.try_send(first);
    mirror.event_streams[path_].push_back(std::move(tx));
    co_return std::move(rx);
  }

  core::Task<BleResult<std::shared_ptr<Peripheral>>> peripheral(const core::Uuid& id) override {
    std::optional<DeviceAddress> address = device_address(id);
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    for (const auto& [path, d] : mirror.devices) {
      if (address && d.adapter == path_ && d.address == address) co_return std::shared_ptr<Peripheral>(std::make_shared<BluezPeripheral>(path, id));
    }
    co_return Err{BleError{fmt::format("Peripheral {} not found", id.to_string())}};
  }

  core::Task<BleResult<void>> start_scan(std::vector<core::Uuid> service_filter) override {
    auto filtered = co_await call_void(path_, kAdapterInterface, "SetDiscoveryFilter", [uuids = std::move(service_filter)](sd_bus_message* m) {
      int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
      if (r >= 0) r = sd_bus_message_append(m, "{sv}", "Transport", "s", "le");
      if (r >= 0 && !uuids.empty()) {
        r = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", "UUIDs");
        if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "as");
        if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "s");
        for (const auto& u : uuids) {
          if (r >= 0) r = sd_bus_message_append(m, "s", u.to_string().c_str());
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r;
    });
    if (!filtered) co_return filtered;
    co_return co_await call_void(path_, kAdapterInterface, "StartDiscovery");
  }

  core::Task<BleResult<void>> stop_scan() override { return call_void(path_, kAdapterInterface, "StopDiscovery"); }

 private:
  const std::string path_;
};

class BluezCentral : public Central {
 public:
  core::Task<BleResult<std::vector<std::shared_ptr<Adapter>>>> adapters() override {
    auto thread = BUS->thread();
    if (!thread) co_return Err{BleError{thread.error()}};
    // The mirror is filled by the bus thread's first job; a call through the thread waits for it.
    auto ready = co_await (*thread)->run<Unit>([](sd_bus*, core::OneshotSender<BleResult<Unit>> tx) { (void)tx.send(Unit{}); });
    if (!ready) co_return Err{ready.error()};
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    std::vector<std::shared_ptr<Adapter>> out;
    for (const auto& [path, a] : mirror.adapters) out.push_back(std::make_shared<BluezAdapter>(path));
    co_return out;
  }
};

}  // namespace

std::shared_ptr<Central> platform_central() {
  static const std::shared_ptr<Central>* central = new std::shared_ptr<Central>(std::make_shared<BluezCentral>());
  return *central;
}

}  // namespace zento::link::ble::bluez
