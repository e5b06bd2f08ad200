// The update of the headset's BLE module over its BLE connection.
#pragma once

#include "client/firmware_update/dfu_manager.h"
#include "core/result.h"
#include "core/task.h"

#include <string>

namespace zento::dfu {

struct BleDfuFailure {
  enum class Stage : std::uint8_t { LoadingImage, Updating };
  Stage stage;
  std::string text;
};

// Loads the image, then runs the whole update over the connected peripheral `device_id` and
// returns when it has ended. The update reads the replies that the peripheral notifies, through
// a parser of its own, and writes without response in the connection's order.
// Errors: the image loader's (LoadingImage); the id's parse error, "DFU already in progress",
// "No central adapter available", "Peripheral {} is not connected", or the update's error text
// (Updating).
core::Task<Result<void, BleDfuFailure>> ble_start_dfu(std::string device_id, std::string ota_path,
                                                      DfuDeadlines deadlines);

}  // namespace zento::dfu
