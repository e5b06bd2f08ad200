// The BLE central on Linux: BlueZ over D-Bus. The objects BlueZ exports (adapters, devices,
// services, characteristics) are mirrored from its ObjectManager and its signals on the bus
// thread; adapters and peripherals read that mirror and send their calls through the thread.
#pragma once

#include "link/ble/central.h"

#include <memory>

namespace zento::link::ble::bluez {

// The central of the system's BlueZ, opened on first use and kept for the process. A bus that
// cannot be opened gives a central whose adapters() fails with the reason.
std::shared_ptr<Central> platform_central();

}  // namespace zento::link::ble::bluez
