// The device end of an update in tests: it decodes what the update writes and answers through the
// update's byte stream as a script says. The cooperative script plays a device that takes the
// whole image; a test changes one answer to play a device that misbehaves.
#pragma once

#include "client/firmware_update/dfu_flow.h"
#include "core/watch.h"
#include "proto/generated/zento_proto.pb.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zento::dfu::testing {

using zento_proto::OtaConfig;
using zento_proto::OtaConfigResp;

OtaConfigResp ota_reply(OtaConfigResp::OtaState state, std::uint32_t offset = 0);

// The update command a host frame carries, and whether it went to the MCU.
struct SentCommand {
  OtaConfig config;
  bool to_mcu = false;
};
SentCommand decode_host_frame(const Frame& frame);

// An image whose bytes differ from their neighbours: byte i is (7 i + 3) mod 256.
DfuImage patterned_image(std::size_t length);

class ScriptedDevice : public link::DeviceLink, public std::enable_shared_from_this<ScriptedDevice> {
 public:
  // The answers to one command; `image_end` is the image length the start command announced. A
  // script may also act on the device (close it, answer as the other target).
  using Script = std::function<std::vector<OtaConfigResp>(ScriptedDevice& device, const OtaConfig& command,
                                                          std::uint32_t image_end)>;

  static std::shared_ptr<ScriptedDevice> make(UpdateTarget target, Script script = cooperative);
  // Takes the image chunk by chunk, then finishes and reboots when told to.
  static std::vector<OtaConfigResp> cooperative(ScriptedDevice& device, const OtaConfig& command,
                                                std::uint32_t image_end);

  // The device as the update's link, subscribed to its bytes: bytes sent before this are not seen.
  DfuTransport transport();
  core::Task<Result<void, link::IoError>> send_frame(Frame frame) override { return accept(shared_from_this(), std::move(frame)); }
  link::ChunkReceiver subscribe_data_stream() override;
  bool connected() const override { return link_up_.borrow(); }
  // Whether the update let go of the patience of the last transport handed out.
  bool patience_released() const;
  // Sends one reply as a frame of its own, from the device's target or from `from`.
  void reply(const OtaConfigResp& reply);
  void reply_as(UpdateTarget from, const OtaConfigResp& reply);
  void send_bytes(std::vector<std::uint8_t> bytes);
  // Ends the device's byte stream.
  void close();
  // Ends the connection, as the transport tells it (the byte stream goes on).
  void end_link();
  // Writes fail from the `n`-th (0-based) on.
  void fail_writes_from(std::size_t n);

  std::vector<SentCommand> received() const;
  // The image as assembled from the chunks received, each at its offset.
  std::vector<std::uint8_t> assembled(std::size_t length) const;

 private:
  ScriptedDevice(UpdateTarget target, Script script);
  static core::Task<Result<void, link::IoError>> accept(std::shared_ptr<ScriptedDevice> self, Frame frame);

  const UpdateTarget target_;
  const Script script_;
  mutable std::mutex mutex_;
  std::vector<SentCommand> received_;
  std::optional<std::size_t> fail_from_;
  std::uint32_t image_end_ = 0;
  std::optional<core::BroadcastSender<link::Chunk>> bytes_tx_;
  core::WatchSender<bool> link_up_{true};
  std::weak_ptr<const void> patience_;
};

}  // namespace zento::dfu::testing
