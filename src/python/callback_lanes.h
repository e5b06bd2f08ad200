// The bounded lane of every Python callback, each with its capacity and the record a drop makes.
// Nothing waits without a limit between a socket or the bus and a Python call: a callback slower
// than its events loses the newest of them, with a throttled Warn.
#pragma once

#include "core/callback_lane.h"
#include "core/lazy.h"

namespace zento::python {

extern const core::Lazy<core::CallbackLane> EEG_LANE;           // 256 batches
extern const core::Lazy<core::CallbackLane> IMU_LANE;           // 1,024 row sets
extern const core::Lazy<core::CallbackLane> MESSAGE_LANE;       // 1,024 messages
extern const core::Lazy<core::CallbackLane> IMPEDANCE_LANE;     // 256 tables
extern const core::Lazy<core::CallbackLane> ADAPTER_STATE_LANE;  // 256 states
extern const core::Lazy<core::CallbackLane> DISCOVERED_LANE;    // 1,024 scan results
extern const core::Lazy<core::CallbackLane> SCAN_RESULT_LANE;   // 1,024 scan results
extern const core::Lazy<core::CallbackLane> CONNECTION_STATE_LANE;  // 256 states
// One notification per peripheral at a time: its listener takes the next only once the callback
// returned, so this bound is reached only with more peripherals than it holds.
extern const core::Lazy<core::CallbackLane> RECEIVED_DATA_LANE;  // 256 notifications
extern const core::Lazy<core::CallbackLane> BATTERY_LEVEL_LANE;  // 256 levels
extern const core::Lazy<core::CallbackLane> DEVICE_INFO_LANE;    // 256 records
extern const core::Lazy<core::CallbackLane> MDNS_LANE;           // 256 results
// State and progress share one lane, so a progress report and the state change after it keep
// their order. Progress reports merge once many wait (dfu.cpp), so a real update's state changes
// never find the lane full.
extern const core::Lazy<core::CallbackLane> DFU_LANE;  // 1,024 reports

}  // namespace zento::python
