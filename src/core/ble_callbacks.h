// The process-wide BLE event callbacks: adapter state, connection state, battery level and
// received data, each in its own slot, with the invokers the BLE listeners call.
#pragma once

#include "core/callback_slot.h"
#include "core/device_states.h"
#include "core/lazy.h"
#include "core/uuid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zento::core {

using AdapterStateCallback = CallbackSlot<void(std::uint8_t state)>;
using ConnectionStateCallback = CallbackSlot<void(const std::string& device_id, std::uint8_t state)>;
using BatteryLevelCallback = CallbackSlot<void(const std::string& device_id, std::uint8_t level)>;
using ReceivedDataCallback = CallbackSlot<void(const std::string& device_id, std::vector<std::uint8_t> data)>;

extern const Lazy<AdapterStateCallback> ADAPTER_STATE_CALLBACK;
extern const Lazy<ConnectionStateCallback> CONNECTION_STATE_CALLBACK;
extern const Lazy<BatteryLevelCallback> BATTERY_LEVEL_CALLBACK;
extern const Lazy<ReceivedDataCallback> RECEIVED_DATA_CALLBACK;

void run_adapter_state_callback(CentralAdapterState state);
void run_connection_state_callback(const Uuid& peripheral, ConnectionState state);
void run_battery_level_callback(const Uuid& peripheral, std::uint8_t level);
void run_received_data_callback(const Uuid& peripheral, std::vector<std::uint8_t> data);

}  // namespace zento::core
