// Which BLE central the link opens: the one installed, as the tests install the in-process fake.
#pragma once

#include "link/ble/central.h"

#include <memory>

namespace zento::link::ble {

// The installed central; null when none is.
std::shared_ptr<Central> open_central();

// Makes `central` the one every later open_central returns.
void install_central(std::shared_ptr<Central> central);

}  // namespace zento::link::ble
