// The process-wide BLE adapter: initialisation (the first adapter of the central, kept until a
// later initialisation replaces it) and the one central event listener that turns its events
// into reports.
#pragma once

#include "core/task.h"
#include "link/ble/central.h"

#include <memory>

namespace zento::link::ble {

// Takes the central's first adapter, stores it and starts its event listener in place of the
// listener of any adapter stored before.
core::Task<BleResult<void>> ble_init_adapter();

// ble_init_adapter, whose failure is logged at Error.
core::Task<void> init_adapter();

// The stored adapter, or null before the first successful initialisation.
std::shared_ptr<Adapter> get_central_adapter();

// Runs until the adapter's event stream ends: discoveries and advertisements become scan
// reports while a scan runs, disconnections and power changes become state reports.
core::Task<void> central_event_listener(std::shared_ptr<Adapter> adapter);

}  // namespace zento::link::ble

namespace zento::link::ble {

// Forgets the stored adapter and ends its listener: the state before the first initialisation.
// For tests.
void reset_central_adapter();

}  // namespace zento::link::ble
