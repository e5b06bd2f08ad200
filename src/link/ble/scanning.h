// Scanning for headsets: one scan at a time, requested from a synchronous caller, with the flag
// that tells the central event listener whether discoveries are to be reported.
#pragma once

#include "core/uuid.h"
#include "link/ble/central.h"

#include <vector>

namespace zento::link::ble {

// Starts a scan for devices that advertise one of `service_filter` (every device when empty).
// Blocks the calling thread, which must not drive a runtime. Fails with "Scan already running."
// while a scan runs; a scan that could not start (no adapter, refused) leaves none running.
BleResult<void> start_scan_with_uuids(std::vector<core::Uuid> service_filter);

// Stops the scan, if one runs, and empties the discovered-device and scan-result hooks either way.
// Blocks as start_scan_with_uuids does.
void stop_scan();

// Whether a scan runs; read by the central event listener for every discovery.
bool scanning();

}  // namespace zento::link::ble
