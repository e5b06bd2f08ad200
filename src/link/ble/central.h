// What the BLE link needs of the platform's BLE central, written so that a backend (BlueZ on
// Linux, the in-process fake for tests) implements it without the code above knowing which one
// runs. Every operation is asynchronous and cancellable; deadlines are set by the callers
// (ble_deadline.h), so a backend never waits on its own for a peer that does not answer.
#pragma once

#include "core/bounded_queue.h"
#include "core/result.h"
#include "core/task.h"
#include "core/uuid.h"
#include "link/ble/ble_states.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zento::link::ble {

using Bytes = std::vector<std::uint8_t>;

// A failure of the central, with the text the logs show.
struct BleError {
  std::string message;
  // The central itself went away (its platform service or the connection to it): no link it held
  // is up any more.
  bool central_gone = false;
  const std::string& to_string() const { return message; }
};

template <class T>
using BleResult = Result<T, BleError>;

// GATT characteristic property bits.
inline constexpr std::uint8_t kPropRead = 0x02;
inline constexpr std::uint8_t kPropWriteWithoutResponse = 0x04;
inline constexpr std::uint8_t kPropWrite = 0x08;
inline constexpr std::uint8_t kPropNotify = 0x10;

struct Characteristic {
  core::Uuid uuid;
  core::Uuid service;
  std::uint8_t properties = 0;

  bool has(std::uint8_t bit) const { return (properties & bit) != 0; }
  friend bool operator==(const Characteristic&, const Characteristic&) = default;
};

enum class WriteType : std::uint8_t { WithResponse, WithoutResponse };

// What a peripheral advertised, as the central last saw it.
struct PeripheralProperties {
  std::optional<std::string> local_name;
  std::optional<std::int16_t> rssi;
  std::vector<core::Uuid> services;
};

struct Notification {
  core::Uuid characteristic;
  core::Uuid service;
  Bytes value;
};

struct CentralEvent {
  enum class Kind : std::uint8_t {
    DeviceDiscovered,
    DeviceUpdated,
    DeviceConnected,
    DeviceDisconnected,
    ServicesModified,
    ManufacturerData,
    ServiceData,
    Services,
    RssiUpdate,
    StateUpdate,
  };
  Kind kind;
  core::Uuid peripheral;                               // every kind but StateUpdate
  std::map<std::uint16_t, Bytes> manufacturer_data;    // ManufacturerData: company key -> bytes
  std::map<std::string, Bytes> service_data;           // ServiceData: service UUID text -> bytes
  std::vector<core::Uuid> services;                    // Services
  CentralAdapterState state = CentralAdapterState::Unknown;  // StateUpdate
};

// A stream ends (recv gives nothing) when the central ends it: an adapter's events when the
// central goes away, a peripheral's notifications at disconnection. A central that goes away first
// raises DeviceDisconnected for every peripheral it held connected; from then on the adapters and
// peripherals it gave out fail every operation with an error marked central_gone, also once the
// central is back: a new initialisation gives the adapter to use then.
using EventStream = core::QueueReceiver<CentralEvent>;
using NotificationStream = core::QueueReceiver<Notification>;

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  virtual core::Uuid id() const = 0;
  // Absent when the central has no record of the peripheral's advertisement.
  virtual core::Task<BleResult<std::optional<PeripheralProperties>>> properties() = 0;
  // Whether the link is up now, as the central last learnt it.
  virtual bool is_connected() const = 0;

  // A connect the caller stops waiting for may still complete in the central.
  virtual core::Task<BleResult<void>> connect() = 0;
  // Completes once every service and characteristic is known.
  virtual core::Task<BleResult<void>> discover_services() = 0;
  // The characteristics found by the last discovery, in ascending order of characteristic UUID,
  // then of service UUID (characteristic_order.h).
  virtual std::vector<Characteristic> characteristics() const = 0;
  virtual core::Task<BleResult<void>> subscribe(const Characteristic& c) = 0;
  virtual core::Task<BleResult<Bytes>> read(const Characteristic& c) = 0;
  // Completes when the platform took the value (without response) or the peer acknowledged it.
  virtual core::Task<BleResult<void>> write(const Characteristic& c, Bytes value, WriteType type) = 0;
  // Every notification of every subscribed characteristic from now on, until disconnection.
  virtual core::Task<BleResult<NotificationStream>> notifications() = 0;
  virtual core::Task<BleResult<void>> disconnect() = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;

  // A text that describes the adapter, for the log.
  virtual core::Task<BleResult<std::string>> info() = 0;
  // The adapter's events from now on; the first one is the adapter's power state.
  virtual core::Task<BleResult<EventStream>> events() = 0;
  // The peripheral of `id`, when the adapter has seen it.
  virtual core::Task<BleResult<std::shared_ptr<Peripheral>>> peripheral(const core::Uuid& id) = 0;
  // An empty filter reports every advertising device.
  virtual core::Task<BleResult<void>> start_scan(std::vector<core::Uuid> service_filter) = 0;
  virtual core::Task<BleResult<void>> stop_scan() = 0;
};

class Central {
 public:
  virtual ~Central() = default;
  virtual core::Task<BleResult<std::vector<std::shared_ptr<Adapter>>>> adapters() = 0;
};

}  // namespace zento::link::ble
