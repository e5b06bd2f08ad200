/*
 * Keeps one process-wide central slot behind a named mutex; open_central returns the installed
 * central, otherwise the BlueZ platform central.
 */
#include "link/ble/installed_central.h"

#include "core/lazy.h"
#include "core/mutex.h"
#include "link/ble/bluez/bluez_central.h"

#include <mutex>

namespace zento::link::ble {

namespace {

struct InstalledCentral {
  core::Mutex mutex{"installed BLE central"};
  std::shared_ptr<Central> central;
};

// Never destroyed: a central's threads may still run while the process exits.
constinit const core::Lazy<InstalledCentral> INSTALLED_CENTRAL{[] { return new InstalledCentral(); }};

}  // namespace

std::shared_ptr<Central> open_central() {
  {
    std::lock_guard lock(INSTALLED_CENTRAL->mutex);
    // Returns from inside the lock; the platform call below runs with the slot's mutex released.
    if (INSTALLED_CENTRAL->central) return INSTALLED_CENTRAL->central;
  }
  return bluez::platform_central();
}

void install_central(std::shared_ptr<Central> central) {
  std::lock_guard lock(INSTALLED_CENTRAL->mutex);
  INSTALLED_CENTRAL->central = std::move(central);
}

}  // namespace zento::link::ble
