// The BLE events that reach the application: adapter state, connection state, battery level and
// received data, each a hook, with the functions the BLE listeners raise them through.
#pragma once

#include "core/hook.h"
#include "core/lazy.h"
#include "core/oneshot.h"
#include "core/result.h"
#include "core/task.h"
#include "core/uuid.h"
#include "link/ble/ble_states.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zento::link::ble {

using AdapterStateHook = core::Hook<void(std::uint8_t state)>;
using ConnectionStateHook = core::Hook<void(const std::string& device_id, std::uint8_t state)>;
using BatteryLevelHook = core::Hook<void(const std::string& device_id, std::uint8_t level)>;
// Dropped (or sent) once the application's callback for a notification has returned, or the
// notification was dropped: the listener takes the next notification only then.
using CallbackReturned = core::OneshotSender<Unit>;
using ReceivedDataHook =
    core::Hook<void(const std::string& device_id, std::vector<std::uint8_t> data, CallbackReturned returned)>;

extern const core::Lazy<AdapterStateHook> ADAPTER_STATE_CALLBACK;
extern const core::Lazy<ConnectionStateHook> CONNECTION_STATE_CALLBACK;
extern const core::Lazy<BatteryLevelHook> BATTERY_LEVEL_CALLBACK;
extern const core::Lazy<ReceivedDataHook> RECEIVED_DATA_CALLBACK;

void run_adapter_state_callback(CentralAdapterState state);
void run_connection_state_callback(const core::Uuid& peripheral, ConnectionState state);
void run_battery_level_callback(const core::Uuid& peripheral, std::uint8_t level);
// Completes once the callback is done with `data` (at once when no callback is set), so that a
// callback slower than the notifications holds them in the bounded stream they arrive on.
core::Task<void> run_received_data_callback(core::Uuid peripheral, std::vector<std::uint8_t> data);

// Empties the four hooks.
void reset_state();

}  // namespace zento::link::ble
