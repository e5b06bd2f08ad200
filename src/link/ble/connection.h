// The connection to one headset, named by its peripheral id text: connect (with the notification
// listener it starts), disconnect and writes. Outcomes reach the application through the
// connection-state, battery, received-data and device-information callbacks and the log; the one
// failure returned is an id text that names no peripheral.
#pragma once

#include "core/broadcast.h"
#include "core/result.h"
#include "core/task.h"
#include "core/uuid.h"
#include "link/ble/central.h"
#include "link/device_link.h"

#include <optional>
#include <string>

namespace zento::link::ble {

// The id text is not a UUID; the text says why.
struct InvalidPeripheralId {
  std::string message;
};

Result<core::Uuid, InvalidPeripheralId> parse_peripheral_id(const std::string& id_text);

core::Task<Result<void, InvalidPeripheralId>> connect_ble(std::string id_text);
core::Task<Result<void, InvalidPeripheralId>> disconnect_ble(std::string id_text);

// Writes `data` in 20-byte pieces to the peripheral's write characteristic. Payloads to one
// peripheral go out whole, in the order the writes began; a failure is logged, and `written`
// tells the caller whether every piece went out.
struct WriteOutcome {
  bool written = false;
};
core::Task<Result<WriteOutcome, InvalidPeripheralId>> write_value(std::string id_text, Bytes data, bool without_response);

// The data notifications of a peripheral from now on, as its notification listener receives
// them; none while no listener runs. The listener ends at disconnection, and the receiver is then
// closed. And whether that listener runs.
std::optional<core::BroadcastReceiver<Bytes>> subscribe_notifications(const core::Uuid& peripheral);
bool notifications_running(const core::Uuid& peripheral);

// The connection to one peripheral as a device link: a frame goes out as write_value writes it,
// with the write type chosen here, and the bytes are the peripheral's data notifications. Both
// belong to the notification listener: the link is connected while it runs, and a subscription
// closes when it ends (at once when none runs).
class BleConnection final : public DeviceLink {
 public:
  BleConnection(const core::Uuid& peripheral, bool without_response)
      : peripheral_(peripheral), without_response_(without_response) {}

  // Fails with "the write to the peripheral failed"; the write has logged why.
  core::Task<Result<void, IoError>> send_frame(std::vector<std::uint8_t> frame) override;
  ChunkReceiver subscribe_data_stream() override;
  bool connected() const override { return notifications_running(peripheral_); }

 private:
  const core::Uuid peripheral_;
  const bool without_response_;
};

}  // namespace zento::link::ble
