// A command to the headset's BLE module, written over the BLE connection to the headset.
#pragma once

#include "core/result.h"
#include "core/task.h"
#include "core/unique_function.h"
#include "proto/generated/zento_proto.pb.h"

#include <cstdint>
#include <string>

namespace zento::client {

// Why a command did not go out: its message does not fit a frame, or the id text names no
// peripheral. The text says why.
struct BleCommandFailure {
  enum class Kind : std::uint8_t { Unframeable, InvalidPeripheralId };
  Kind kind;
  std::string text;
};

// Builds the message when the task runs (its id is drawn then), frames it and writes it to the
// peripheral `id_text`; yields the id whether or not the write went out (a failure is in the log).
core::Task<Result<std::uint32_t, BleCommandFailure>> send_ble_module_command(
    std::string id_text, core::UniqueFunction<zento_proto::AppBle()> build);

}  // namespace zento::client
