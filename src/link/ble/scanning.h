// Scanning for headsets: one scan at a time, requested from a synchronous caller, with the flag
// that tells the central event listener whether discoveries are to be reported.
#pragma once

#include "core/task.h"
#include "core/uuid.h"
#include "link/ble/central.h"

#include <vector>

namespace zento::link::ble {

// Starts a scan for devices that advertise one of `service_filter` (every device when empty).
// Fails with "Scan already running." while a scan runs; a scan that could not start (no adapter,
// refused by the central) leaves none running and is logged at Warn with the reason. A start
// abandoned while it waits for the central counts as running until stop_scan.
core::Task<BleResult<void>> start_scan_with_uuids(std::vector<core::Uuid> service_filter);

// Stops the scan, if one runs, and empties the discovered-device and scan-result hooks either way
// (before its first wait).
core::Task<void> stop_scan();

// Whether a scan runs; read by the central event listener for every discovery.
bool scanning();

// The adapter ended the scan itself (it powered off, or went away with the central): the next start
// asks for a scan again.
void scan_ended_by_adapter();

}  // namespace zento::link::ble
