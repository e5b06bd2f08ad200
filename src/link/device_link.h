// What the device session needs of a transport to the headset: the TCP client and the BLE
// connection provide it, and the command sequences and the firmware update run over either.
#pragma once

#include "core/broadcast.h"
#include "core/result.h"
#include "core/task.h"
#include "link/io_error.h"

#include <cstdint>
#include <vector>

namespace zento::link {

using Chunk = std::vector<std::uint8_t>;
using ChunkReceiver = core::BroadcastReceiver<Chunk>;

class DeviceLink {
 public:
  virtual ~DeviceLink() = default;

  // Writes one frame. Frames go out whole and in the order of the calls; the result comes once
  // the frame is written or has failed ("No active connection" when there is no connection).
  virtual core::Task<Result<void, IoError>> send_frame(std::vector<std::uint8_t> frame) = 0;

  // A receiver of every chunk of bytes that arrives from now on, as the transport received it.
  virtual ChunkReceiver subscribe_data_stream() = 0;

  virtual bool connected() const = 0;
};

}  // namespace zento::link
