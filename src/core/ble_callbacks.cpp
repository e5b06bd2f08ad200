/*
 * Defines the four lazily created callback slots and the invokers that pass BLE events to them.
 * Each invoker turns the peripheral UUID into its string form and the state enum into its
 * underlying byte. It then calls the slot's current callable, if any, after the slot's lock is
 * released, since get hands back a shared copy.
 */
#include "core/ble_callbacks.h"

#include "core/log.h"
#include "core/log_targets.h"

namespace zento::core {

namespace {

}  // namespace

constinit const Lazy<AdapterStateCallback> ADAPTER_STATE_CALLBACK{[] { return new AdapterStateCallback(); }};
constinit const Lazy<ConnectionStateCallback> CONNECTION_STATE_CALLBACK{[] { return new ConnectionStateCallback(); }};
constinit const Lazy<BatteryLevelCallback> BATTERY_LEVEL_CALLBACK{[] { return new BatteryLevelCallback(); }};
constinit const Lazy<ReceivedDataCallback> RECEIVED_DATA_CALLBACK{[] { return new ReceivedDataCallback(); }};

void run_adapter_state_callback(CentralAdapterState state) {
  ZLOG_INFO(log::targets::kBleCallbacks, "run_adapter_state_callback: {}", state);
  if (auto fn = ADAPTER_STATE_CALLBACK->get()) {
    (*fn)(static_cast<std::uint8_t>(state));
  } else {
    // Only the adapter-state invoker reports an empty slot as an error. The other invokers do
    // nothing when their slot is empty.
    ZLOG_ERROR(log::targets::kBleCallbacks, "Adapter state callback is not set");
  }
}

void run_connection_state_callback(const Uuid& peripheral, ConnectionState state) {
  ZLOG_DEBUG(log::targets::kBleCallbacks, "run_connection_state_callback: {}, {}", peripheral.to_string(), state);
  if (auto fn = CONNECTION_STATE_CALLBACK->get()) (*fn)(peripheral.to_string(), static_cast<std::uint8_t>(state));
}

void run_battery_level_callback(const Uuid& peripheral, std::uint8_t level) {
  if (auto fn = BATTERY_LEVEL_CALLBACK->get()) (*fn)(peripheral.to_string(), level);
}

void run_received_data_callback(const Uuid& peripheral, std::vector<std::uint8_t> data) {
  // The data vector is moved into the call, so it is not copied on the way.
  if (auto fn = RECEIVED_DATA_CALLBACK->get()) (*fn)(peripheral.to_string(), std::move(data));
}

}  // namespace zento::core
