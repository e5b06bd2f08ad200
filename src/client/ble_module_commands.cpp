/*
 * Frames an AppBle message for the BLE module and writes it to a peripheral, turning framing and
 * write failures into a BleCommandFailure.
 */
#include "client/ble_module_commands.h"

#include "link/ble/connection.h"
#include "proto/frame_builder.h"

namespace zento::client {

core::Task<Result<std::uint32_t, BleCommandFailure>> send_ble_module_command(
    std::string id_text, core::UniqueFunction<zento_proto::AppBle()> build) {
  // build runs only here, when the task first resumes, so the message id is drawn at that point.
  auto encoded = proto::encode_app_to_ble(build());
  if (!encoded) co_return Err{BleCommandFailure{BleCommandFailure::Kind::Unframeable, encoded.error().to_string()}};
  // The id is copied out before the frame is moved into the write.
  const std::uint32_t msg_id = encoded->msg_id;
  auto written = co_await link::ble::write_value(std::move(id_text), std::move(encoded->frame), true);
  if (!written) {
    co_return Err{BleCommandFailure{BleCommandFailure::Kind::InvalidPeripheralId, std::move(written).error().message}};
  }
  co_return msg_id;
}

}  // namespace zento::client
