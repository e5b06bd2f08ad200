// The discovery events that reach the application: discovered devices and manufacturer-data scan
// results while a scan runs, and the Device Information read during a connect. Each is a hook
// raised by the BLE central code.
#pragma once

#include "core/hook.h"
#include "core/lazy.h"
#include "core/uuid.h"
#include "link/ble/discovery_records.h"

#include <string>

namespace zento::link::ble {

using ScanResultHook = core::Hook<void(ScanResult result)>;
using DeviceInfoHook = core::Hook<void(const std::string& device_id, BLEDeviceInfo info)>;

extern const core::Lazy<ScanResultHook> SCAN_RESULT_CALLBACK;
extern const core::Lazy<ScanResultHook> DEVICE_DISCOVERED_CALLBACK;
extern const core::Lazy<DeviceInfoHook> DEVICE_INFO_CALLBACK;

void invoke_device_info_callback(const core::Uuid& peripheral, BLEDeviceInfo info);

}  // namespace zento::link::ble
