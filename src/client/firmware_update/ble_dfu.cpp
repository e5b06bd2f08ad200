#include "client/firmware_update/ble_dfu.h"

#include "client/firmware_update/dfu_flow.h"
#include "client/firmware_update/dfu_image.h"
#include "link/ble/central_adapter.h"
#include "link/ble/connection.h"

#include <fmt/format.h>

namespace zento::dfu {

namespace {

using Stage = BleDfuFailure::Stage;

Err<BleDfuFailure> updating_failure(std::string text) { return Err{BleDfuFailure{Stage::Updating, std::move(text)}}; }

}  // namespace

core::Task<Result<void, BleDfuFailure>> ble_start_dfu(std::string device_id, std::string ota_path,
                                                      DfuDeadlines deadlines) {
  auto image = co_await load_dfu_file_in_background(std::move(ota_path));
  if (!image) co_return Err{BleDfuFailure{Stage::LoadingImage, std::move(image).error()}};
  auto peripheral = link::ble::parse_peripheral_id(device_id);
  if (!peripheral) co_return updating_failure(std::move(peripheral).error().message);
  auto claim = DfuClaim::take();
  if (!claim) co_return updating_failure(std::string(kDfuAlreadyRunning));
  if (!link::ble::get_central_adapter()) co_return updating_failure("No central adapter available");
  // Replies come as the peripheral's data notifications, which its listener receives only while
  // the peripheral is connected. The feed closes when the link goes down, which ends the update
  // in Error at once.
  auto connection = std::make_shared<link::ble::BleConnection>(*peripheral, /*without_response=*/true);
  if (!connection->connected()) co_return updating_failure(fmt::format("Peripheral {} is not connected", device_id));
  DfuTransport transport(std::move(connection), "zento-ble-device");
  auto done = co_await run_dfu(std::move(*claim), std::make_shared<DfuManager>(UpdateTarget::Ble), std::move(*image),
                               std::move(transport), deadlines);
  if (!done) co_return updating_failure(std::move(done).error());
  co_return Result<void, BleDfuFailure>();
}

}  // namespace zento::dfu
