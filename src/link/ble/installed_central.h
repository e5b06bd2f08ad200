// Which BLE central the link opens: the platform's (BlueZ) unless another one was installed, as
// the tests install the in-process fake.
#pragma once

#include "link/ble/central.h"

#include <memory>

namespace zento::link::ble {

// The installed central, or the platform's.
std::shared_ptr<Central> open_central();

// Makes `central` the one every later open_central returns; null goes back to the platform's.
void install_central(std::shared_ptr<Central> central);

}  // namespace zento::link::ble
