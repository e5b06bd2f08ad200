/*
 * Defines the three application hooks, each built on first use and never freed, and raises the
 * device-information hook for a peripheral.
 */
#include "link/ble/discovery_callbacks.h"

namespace zento::link::ble {

constinit const core::Lazy<ScanResultHook> SCAN_RESULT_CALLBACK{[] { return new ScanResultHook(); }};
constinit const core::Lazy<ScanResultHook> DEVICE_DISCOVERED_CALLBACK{[] { return new ScanResultHook(); }};
constinit const core::Lazy<DeviceInfoHook> DEVICE_INFO_CALLBACK{[] { return new DeviceInfoHook(); }};

// The hook's device id parameter is text, so the UUID is converted with to_string before the call.
void invoke_device_info_callback(const core::Uuid& peripheral, BLEDeviceInfo info) {
  (*DEVICE_INFO_CALLBACK)(peripheral.to_string(), std::move(info));
}

}  // namespace zento::link::ble
