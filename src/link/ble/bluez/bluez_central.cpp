/*
 * Implements the BLE central on BlueZ over the system D-Bus. One bus thread keeps a mirror of
 * BlueZ's adapters, devices, services and characteristics, and the adapter and peripheral objects
 * read that mirror under its lock. Operations that must reach BlueZ go through call, which builds
 * and sends the method call on the bus thread and returns the parsed reply through a oneshot
 * channel. Every object keeps the epoch of the BlueZ it was found on, and once that BlueZ is gone
 * it fails with the unavailable error. adapters() opens or reopens the bus and waits until the
 * mirror shows the BlueZ present now.
 */
#include "link/ble/bluez/bluez_central.h"

#include "core/lazy.h"
#include "core/mutex.h"
#include "core/utf8_text.h"
#include "link/ble/bluez/bluez_presence.h"
#include "link/ble/bluez/bus_thread.h"
#include "link/ble/bluez/dbus_read.h"
#include "link/ble/bluez/device_address.h"
#include "link/ble/bluez/object_mirror.h"
#include "link/ble/gatt_profile.h"

#include <fmt/format.h>

#include <mutex>

namespace zento::link::ble::bluez {

namespace {

// The bus thread and the mirror it keeps. A bus that could not be opened, or whose connection was
// lost, is opened anew at the next use: the system's D-Bus may start after the process, or restart.
// Only adapters() comes to open it: the adapters and peripherals of a lost connection fail before.
class Bus {
 public:
  // Returned without the bus lock; each reader takes mirror.mutex itself.
  Mirror& mirror() { return mirror_; }

  Result<std::shared_ptr<BusThread>, std::string> thread() {
    std::lock_guard lock(mutex_);
    // Opens on first use and again after a lost connection. A failed open leaves thread_ empty, so
    // the next call tries again.
    if (thread_ == nullptr || thread_->lost()) {
      // The thread of a lost connection is ending (it only answers what waited on it): once it
      // has, nothing of it is left, and it can no longer touch the mirror the new one loads.
      if (thread_ != nullptr) thread_->join();
      thread_.reset();
      // The setup runs with the new bus: it arranges for lose_bluez to run on the mirror when the
      // connection is lost, then starts following BlueZ into the mirror.
      auto opened = BusThread::open([this](sd_bus* b) {
        when_connection_lost([this] { lose_bluez(mirror_); });
        follow_bluez(b, mirror_);
      });
      if (!opened) return Err{opened.error()};
      thread_ = std::move(opened).value();
    }
    // Shared, so a caller still holding a thread that a later reopen replaced keeps that object
    // alive.
    return thread_;
  }

  // The thread of the connection open now, if any; never opens one.
  std::shared_ptr<BusThread> current() {
    std::lock_guard lock(mutex_);
    // A lost thread counts as none, so calls made through it fail with the unavailable error.
    return thread_ != nullptr && !thread_->lost() ? thread_ : nullptr;
  }

  // Whether BlueZ is here and has not gone away since `epoch`.
  bool serves(std::uint64_t epoch) {
    std::lock_guard lock(mirror_.mutex);
    return mirror_.serves(epoch);
  }

 private:
  core::Mutex mutex_{"BlueZ bus"};
  std::shared_ptr<BusThread> thread_;
  Mirror mirror_;
};

// Never destroyed: the bus thread serves until the process exits.
constinit const core::Lazy<Bus> BUS{[] { return new Bus(); }};

// Calls `member` on `path` of the BlueZ of `epoch`; `append` adds the arguments, `parse` reads the
// reply. `settled`, if given, sees the outcome on the bus thread of every call that `append` began.
template <class T>
core::Task<BleResult<T>> call(std::uint64_t epoch, std::string path, const char* interface, const char* member,
                              core::UniqueFunction<int(sd_bus_message*)> append,
                              core::UniqueFunction<BleResult<T>(sd_bus_message*)> parse,
                              core::UniqueFunction<void(const BleResult<T>&)> settled = {}) {
  // call never opens the bus. Objects from a lost connection, or from a BlueZ that has left, fail
  // here before anything is queued.
  std::shared_ptr<BusThread> thread = BUS->current();
  if (thread == nullptr || !BUS->serves(epoch)) co_return Err{bluez_unavailable()};
  co_return co_await thread->run<T>([epoch, path = std::move(path), interface, member, append = std::move(append),
                                           parse = std::move(parse), settled = std::move(settled)](sd_bus* bus, core::OneshotSender<BleResult<T>> tx) mutable {
    // Checked where BlueZ's departure is handled: no call goes out after it.
    if (!BUS->serves(epoch)) {
      (void)tx.send(Err{bluez_unavailable()});
      return;
    }
    // The epoch was checked before queuing, and the guard above checks it again because BlueZ may
    // leave in between.
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus, &m, kBluezService, path.c_str(), interface, member);
    // This failure comes before append and is answered straight through tx. settled is skipped
    // because no call was begun.
    if (r < 0) {
      (void)tx.send(Err{BleError{error_text(nullptr, r)}});
      return;
    }
    // append may start work that settled must see; for ReadValue it registers the read echo. From
    // here on every outcome goes through answer.
    r = append(m);
    auto answer = [tx = std::move(tx), settled = std::move(settled)](BleResult<T> outcome) mutable {
      if (settled) settled(outcome);
      (void)tx.send(std::move(outcome));
    };
    if (r < 0) {
      // The message was never sent, so its only reference is released here.
      sd_bus_message_unref(m);
      answer(Err{BleError{error_text(nullptr, r)}});
      return;
    }
    // The reply is handled later on the bus thread; this function drops its own reference to the
    // message below either way.
    call_async(bus, m, [answer = std::move(answer), parse = std::move(parse)](sd_bus_message* reply) mutable {
      // A null reply is reported as BlueZ being unavailable.
      if (reply == nullptr) {
        answer(Err{bluez_unavailable()});
      } else if (sd_bus_message_is_method_error(reply, nullptr)) {
        // A D-Bus error reply passes its error and errno into the error text.
        answer(Err{BleError{error_text(sd_bus_message_get_error(reply), sd_bus_message_get_errno(reply))}});
      } else {
        answer(parse(reply));
      }
    });
    sd_bus_message_unref(m);
  });
}

// For methods whose reply carries nothing to read. The default append adds no arguments, and the
// Unit result becomes void.
core::Task<BleResult<void>> call_void(std::uint64_t epoch, std::string path, const char* interface, const char* member,
                                      core::UniqueFunction<int(sd_bus_message*)> append = [](sd_bus_message*) { return 0; }) {
  auto r = co_await call<Unit>(epoch, std::move(path), interface, member, std::move(append), [](sd_bus_message*) { return BleResult<Unit>(Unit{}); });
  if (!r) co_return Err{r.error()};
  co_return BleResult<void>{};
}

// Appends an empty a{sv} options dictionary, used as ReadValue's argument.
int append_empty_options(sd_bus_message* m) {
  int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  return r < 0 ? r : sd_bus_message_close_container(m);
}

// A device of the BlueZ of `epoch`, by its object path.
class BluezPeripheral : public Peripheral {
 public:
  // The epoch is fixed here. If BlueZ restarts, this object keeps failing rather than reaching a
  // device with the same path on the new BlueZ.
  BluezPeripheral(std::string path, const core::Uuid& id, std::uint64_t epoch) : path_(std::move(path)), id_(id), epoch_(epoch) {}

  core::Uuid id() const override { return id_; }

  // Read from the mirror without a bus call. A device the mirror no longer lists yields no
  // properties rather than an error.
  core::Task<BleResult<std::optional<PeripheralProperties>>> properties() override {
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    if (!mirror.serves(epoch_)) co_return Err{bluez_unavailable()};
    auto d = mirror.devices.find(path_);
    if (d == mirror.devices.end()) co_return std::optional<PeripheralProperties>();
    co_return std::optional<PeripheralProperties>(PeripheralProperties{d->second.name, d->second.rssi, d->second.uuids});
  }

  // Also false once the BlueZ of this epoch has gone.
  bool is_connected() const override {
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    if (!mirror.serves(epoch_)) return false;
    auto d = mirror.devices.find(path_);
    return d != mirror.devices.end() && d->second.connected;
  }

  core::Task<BleResult<void>> connect() override { return call_void(epoch_, path_, kDeviceInterface, "Connect"); }

  core::Task<BleResult<void>> discover_services() override {
    // BlueZ discovers the services itself once connected, and says so in ServicesResolved.
    auto version = BUS->mirror().version.subscribe();
    for (;;) {
      {
        std::lock_guard lock(BUS->mirror().mutex);
        if (!BUS->mirror().serves(epoch_)) co_return Err{bluez_unavailable()};
        auto d = BUS->mirror().devices.find(path_);
        // A device that disconnects or leaves the mirror while this waits ends the wait with an
        // error.
        if (d == BUS->mirror().devices.end() || !d->second.connected) co_return Err{BleError{"Not connected"}};
        if (d->second.services_resolved) co_return BleResult<void>{};
      }
      // A false from changed ends the wait with the bus-lost error.
      if (!co_await version.changed()) co_return Err{BleError{"The bus connection was lost"}};
    }
  }

  std::vector<Characteristic> characteristics() const override {
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    std::vector<Characteristic> out;
    if (!mirror.serves(epoch_)) return out;
    // Keeps only the mirror's characteristics whose service belongs to this device path;
    // sort_characteristics then sets their order.
    for (const auto& [path, c] : mirror.characteristics) {
      auto s = mirror.services.find(c.service);
      if (s != mirror.services.end() && s->second.device == path_) out.push_back({c.uuid, s->second.uuid, c.properties});
    }
    sort_characteristics(out);
    return out;
  }

  core::Task<BleResult<void>> subscribe(const Characteristic& c) override {
    // A Characteristic carries UUIDs, not a path, so the object path is looked up in the mirror
    // before each call.
    auto path = characteristic_path(c);
    if (!path) co_return Err{path.error()};
    co_return co_await call_void(epoch_, *path, kCharacteristicInterface, "StartNotify");
  }

  core::Task<BleResult<Bytes>> read(const Characteristic& c) override {
    auto path = characteristic_path(c);
    if (!path) co_return Err{path.error()};
    // The Value change BlueZ makes of the read, before or after its reply, is no notification.
    auto started = [read = *path](sd_bus_message* m) {
      {
        std::lock_guard lock(BUS->mirror().mutex);
        BUS->mirror().read_echoes.read_started(read);
      }
      return append_empty_options(m);
    };
    auto parse = [](sd_bus_message* reply) -> BleResult<Bytes> {
      auto value = read_bytes(reply);
      if (!value) return Err{BleError{"Malformed ReadValue reply"}};
      return std::move(*value);
    };
    // Runs on the bus thread with the reply or the failure; a failed read passes no value. Any
    // value read_settled hands back as held is then delivered through notify_value.
    auto settled = [read = *path](const BleResult<Bytes>& outcome) {
      Mirror& mirror = BUS->mirror();
      std::lock_guard lock(mirror.mutex);
      std::optional<Bytes> held = mirror.read_echoes.read_settled(read, outcome ? std::optional<Bytes>(*outcome) : std::nullopt);
      if (held) mirror.notify_value(read, std::move(*held));
    };
    co_return co_await call<Bytes>(epoch_, *path, kCharacteristicInterface, "ReadValue", std::move(started), std::move(parse), std::move(settled));
  }

  core::Task<BleResult<void>> write(const Characteristic& c, Bytes value, WriteType type) override {
    auto path = characteristic_path(c);
    if (!path) co_return Err{path.error()};
    // BlueZ's write type option: "command" for a write without response, "request" otherwise.
    const char* kind = type == WriteType::WithoutResponse ? "command" : "request";
    co_return co_await call_void(epoch_, *path, kCharacteristicInterface, "WriteValue", [value = std::move(value), kind](sd_bus_message* m) {
      int r = sd_bus_message_append_array(m, 'y', value.data(), value.size());
      // The options dictionary holds a single entry, type set to kind.
      if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "type", "s", kind);
      return r;
    });
  }

  core::Task<BleResult<NotificationStream>> notifications() override {
    Mirror& mirror = BUS->mirror();
    // The queue is built before the lock is taken; when the device is not connected, both ends are
    // dropped on return.
    auto [tx, rx] = core::bounded_queue<Notification>(kStreamCapacity);
    std::lock_guard lock(mirror.mutex);
    if (!mirror.serves(epoch_)) co_return Err{bluez_unavailable()};
    auto d = mirror.devices.find(path_);
    if (d == mirror.devices.end() || !d->second.connected) co_return Err{BleError{"Not connected"}};
    // Each call adds its own sender, so several streams can be registered for one device path.
    mirror.notification_streams[path_].push_back(std::move(tx));
    co_return std::move(rx);
  }

  core::Task<BleResult<void>> disconnect() override { return call_void(epoch_, path_, kDeviceInterface, "Disconnect"); }

 private:
  // A characteristic must match its UUID, its service UUID and this device path; the first match
  // in the mirror's order wins.
  Result<std::string, BleError> characteristic_path(const Characteristic& c) const {
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    if (!mirror.serves(epoch_)) return Err{bluez_unavailable()};
    for (const auto& [path, record] : mirror.characteristics) {
      auto s = mirror.services.find(record.service);
      if (record.uuid == c.uuid && s != mirror.services.end() && s->second.device == path_ && s->second.uuid == c.service) return path;
    }
    return Err{BleError{fmt::format("Characteristic {} not found", c.uuid.to_string())}};
  }

  const std::string path_;
  const core::Uuid id_;
  const std::uint64_t epoch_;
};

// An adapter of the BlueZ of `epoch`, by its object path.
class BluezAdapter : public Adapter {
 public:
  BluezAdapter(std::string path, std::uint64_t epoch) : path_(std::move(path)), epoch_(epoch) {}

  core::Task<BleResult<std::string>> info() override {
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    if (!mirror.serves(epoch_)) co_return Err{bluez_unavailable()};
    auto a = mirror.adapters.find(path_);
    if (a == mirror.adapters.end()) co_return Err{BleError{"Adapter not found"}};
    // Formats the last path segment, then the address and name; for example, path /org/bluez/hci0
    // gives "hci0 (...)". A name that is not valid UTF-8 is shown lossily.
    co_return fmt::format("{} ({}, {})", path_.substr(path_.rfind('/') + 1), a->second.address, core::utf8_lossy(a->second.name));
  }

  core::Task<BleResult<EventStream>> events() override {
    Mirror& mirror = BUS->mirror();
    auto [tx, rx] = core::bounded_queue<CentralEvent>(kStreamCapacity);
    std::lock_guard lock(mirror.mutex);
    if (!mirror.serves(epoch_)) co_return Err{bluez_unavailable()};
    auto a = mirror.adapters.find(path_);
    if (a == mirror.adapters.end()) co_return Err{BleError{"Adapter not found"}};
    CentralEvent first{CentralEvent::Kind::StateUpdate};
    first.state = a->second.powered ? CentralAdapterState::PoweredOn : CentralAdapterState::PoweredOff;
    (void)tx.try_send(first);
    mirror.event_streams[path_].push_back(std::move(tx));
    co_return std::move(rx);
  }

  core::Task<BleResult<std::shared_ptr<Peripheral>>> peripheral(const core::Uuid& id) override {
    // An id that yields no address matches no device and ends in the not-found error.
    std::optional<DeviceAddress> address = device_address(id);
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    if (!mirror.serves(epoch_)) co_return Err{bluez_unavailable()};
    for (const auto& [path, d] : mirror.devices) {
      if (address && d.adapter == path_ && d.address == address) co_return std::shared_ptr<Peripheral>(std::make_shared<BluezPeripheral>(path, id, epoch_));
    }
    co_return Err{BleError{fmt::format("Peripheral {} not found", id.to_string())}};
  }

  core::Task<BleResult<void>> start_scan(std::vector<core::Uuid> service_filter) override {
    // Sets an LE-only discovery filter, with UUIDs only when a service filter was given, before
    // starting discovery. A failed filter returns its error without starting.
    auto filtered = co_await call_void(epoch_, path_, kAdapterInterface, "SetDiscoveryFilter", [uuids = std::move(service_filter)](sd_bus_message* m) {
      int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
      // Builds the a{sv} dictionary {Transport: "le"}, plus {UUIDs: as} when there are UUIDs.
      if (r >= 0) r = sd_bus_message_append(m, "{sv}", "Transport", "s", "le");
      if (r >= 0 && !uuids.empty()) {
        r = sd_bus_message_open_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", "UUIDs");
        if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_VARIANT, "as");
        if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "s");
        for (const auto& u : uuids) {
          if (r >= 0) r = sd_bus_message_append(m, "s", u.to_string().c_str());
        }
        // Closes the inner array, then the variant, then the dict entry, in reverse order of
        // opening.
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
      // Closes the outer dictionary; the first failing step's code is what append returns.
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r;
    });
    if (!filtered) co_return filtered;
    co_return co_await call_void(epoch_, path_, kAdapterInterface, "StartDiscovery");
  }

  core::Task<BleResult<void>> stop_scan() override { return call_void(epoch_, path_, kAdapterInterface, "StopDiscovery"); }

 private:
  const std::string path_;
  const std::uint64_t epoch_;
};

class BluezCentral : public Central {
 public:
  core::Task<BleResult<std::vector<std::shared_ptr<Adapter>>>> adapters() override {
    auto thread = BUS->thread();
    // An open that fails returns the bus's error text.
    if (!thread) co_return Err{BleError{thread.error()}};
    // The mirror is filled by the bus thread's first job, and again by an owner of org.bluez that
    // appears later; this waits until the mirror shows the BlueZ on the bus now, if there is one.
    auto ready = co_await (*thread)->run<Unit>([](sd_bus* bus, core::OneshotSender<BleResult<Unit>> tx) {
      // confirm_bluez answers once the mirror shows the BlueZ now on the bus, if there is one.
      confirm_bluez(bus, BUS->mirror(), [tx = std::move(tx)]() mutable { (void)tx.send(Unit{}); });
    });
    if (!ready) co_return Err{ready.error()};
    Mirror& mirror = BUS->mirror();
    std::lock_guard lock(mirror.mutex);
    // An empty owner means no BlueZ is on the bus now.
    if (mirror.owner.empty()) co_return Err{bluez_unavailable()};
    std::vector<std::shared_ptr<Adapter>> out;
    // Each adapter takes the epoch current now, so it stops working when this BlueZ leaves.
    for (const auto& [path, a] : mirror.adapters) out.push_back(std::make_shared<BluezAdapter>(path, mirror.epoch));
    co_return out;
  }
};

}  // namespace

std::shared_ptr<Central> platform_central() {
  // Allocated once and never freed, so every call returns the same central and it outlives static
  // destruction, like the bus.
  static const std::shared_ptr<Central>* central = new std::shared_ptr<Central>(std::make_shared<BluezCentral>());
  return *central;
}

}  // namespace zento::link::ble::bluez
