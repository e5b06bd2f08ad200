/*
 * Passes the four BLE events to the hooks the application sets, converting each state enum to a
 * byte and each peripheral UUID to its string form on the way. The hooks are created lazily and
 * never freed, and reset_state clears all four. Only received data is awaited: its task ends once
 * the callback is done with the oneshot sender it was given.
 */
#include "link/ble/ble_callbacks.h"

#include "core/log.h"
#include "core/log_targets.h"

namespace zento::link::ble {

constinit const core::Lazy<AdapterStateHook> ADAPTER_STATE_CALLBACK{[] { return new AdapterStateHook(); }};
constinit const core::Lazy<ConnectionStateHook> CONNECTION_STATE_CALLBACK{[] { return new ConnectionStateHook(); }};
constinit const core::Lazy<BatteryLevelHook> BATTERY_LEVEL_CALLBACK{[] { return new BatteryLevelHook(); }};
constinit const core::Lazy<ReceivedDataHook> RECEIVED_DATA_CALLBACK{[] { return new ReceivedDataHook(); }};

void run_adapter_state_callback(CentralAdapterState state) {
  ZLOG_INFO(log::targets::kBleCallbacks, "run_adapter_state_callback: {}", state);
  // A false result means no callback was set. Only the adapter state logs this; the other events
  // are dropped without a record.
  if (!(*ADAPTER_STATE_CALLBACK)(static_cast<std::uint8_t>(state))) {
    ZLOG_ERROR(log::targets::kBleCallbacks, "Adapter state callback is not set");
  }
}

void run_connection_state_callback(const core::Uuid& peripheral, ConnectionState state) {
  ZLOG_DEBUG(log::targets::kBleCallbacks, "run_connection_state_callback: {}, {}", peripheral.to_string(), state);
  (*CONNECTION_STATE_CALLBACK)(peripheral.to_string(), static_cast<std::uint8_t>(state));
}

void run_battery_level_callback(const core::Uuid& peripheral, std::uint8_t level) {
  (*BATTERY_LEVEL_CALLBACK)(peripheral.to_string(), level);
}

core::Task<void> run_received_data_callback(core::Uuid peripheral, std::vector<std::uint8_t> data) {
  auto [returned, done] = core::oneshot_channel<Unit>();
  // When no callback takes the data, the task returns at once instead of waiting on the receiver.
  if (!(*RECEIVED_DATA_CALLBACK)(peripheral.to_string(), std::move(data), std::move(returned))) co_return;
  (void)co_await done.recv();
}

void reset_state() {
  // Clears the hooks' callbacks; the hook objects stay alive for the next callbacks to be set.
  ADAPTER_STATE_CALLBACK->clear();
  CONNECTION_STATE_CALLBACK->clear();
  BATTERY_LEVEL_CALLBACK->clear();
  RECEIVED_DATA_CALLBACK->clear();
}

}  // namespace zento::link::ble
