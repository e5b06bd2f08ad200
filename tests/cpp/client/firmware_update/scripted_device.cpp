/*
 * Plays the device end of a firmware update for tests. Each frame the update writes goes to
 * accept, which decodes it, records it under the mutex, and notes the image length when the frame
 * is a start command. It then hands the command to the script and sends each returned answer back
 * through reply, one device frame apiece, on the broadcast byte stream. The mutex guards the
 * records, the failure threshold, the image end, the byte sender and the patience pointer, because
 * writes, replies and test checks can run on different tasks.
 */
#include "scripted_device.h"

#include "data/device_frame.h"
#include "proto/msg_parser.h"

#include <gtest/gtest.h>

namespace zento::dfu::testing {

OtaConfigResp ota_reply(OtaConfigResp::OtaState state, std::uint32_t offset) {
  OtaConfigResp reply;
  reply.set_state(state);
  reply.set_offset(offset);
  return reply;
}

// A fresh parser is subscribed before the data goes in, so the parsed message is already queued
// when try_recv polls; only the first message in the frame is taken.
SentCommand decode_host_frame(const Frame& frame) {
  proto::MessageParser parser("host", proto::MsgType::Zento, proto::Routing::Unrouted);
  auto parsed = parser.subscribe();
  parser.receive_data(frame);
  auto message = parsed.try_recv();
  if (!message) {
    ADD_FAILURE() << "the update wrote a frame that does not parse";
    return {};
  }
  // A command to the MCU sets to_mcu true; a command to the BLE module leaves it false.
  if (const auto* to_mcu = message->message.app2mcu()) return {to_mcu->ota_cfg(), true};
  if (const auto* to_ble = message->message.app2ble()) return {to_ble->ota_cfg(), false};
  ADD_FAILURE() << "the update wrote a message that is not a host command";
  return {};
}

DfuImage patterned_image(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  // Example: bytes 0, 1 and 2 are 3, 10 and 17; byte 37 is 262, which the uint8 cast wraps to 6.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(7 * i + 3);
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

std::shared_ptr<ScriptedDevice> ScriptedDevice::make(UpdateTarget target, Script script) {
  // The constructor is private, so make_shared cannot reach it; shared ownership is still needed
  // for shared_from_this in transport and send_frame.
  return std::shared_ptr<ScriptedDevice>(new ScriptedDevice(target, std::move(script)));
}

// Only the sender half of the channel is kept, so a receiver from subscribe_data_stream misses any
// bytes sent before it subscribed.
ScriptedDevice::ScriptedDevice(UpdateTarget target, Script script)
    : target_(target), script_(std::move(script)), bytes_tx_(core::broadcast_channel<link::Chunk>(64).first) {}

std::vector<OtaConfigResp> ScriptedDevice::cooperative(ScriptedDevice&, const OtaConfig& command,
                                                       std::uint32_t image_end) {
  if (command.cmd() == OtaConfig::OTA_START) return {ota_reply(OtaConfigResp::DOWNLOADING, 0)};
  if (command.cmd() == OtaConfig::OTA_REBOOT) {
    return {ota_reply(OtaConfigResp::REBOOTING), ota_reply(OtaConfigResp::REBOOTED)};
  }
  const auto& data = command.ota_data();
  // Any other command is treated as a data chunk. Example: a 512-byte chunk at 512 of a 1100-byte
  // image gives next 1024, answered DOWNLOADING at 1024; the 76 bytes at 1024 reach 1100 and are
  // answered DOWNLOAD_FINISHED.
  const std::uint32_t next = data.offset() + static_cast<std::uint32_t>(data.data().size());
  if (data.finished() || next >= image_end) return {ota_reply(OtaConfigResp::DOWNLOAD_FINISHED)};
  return {ota_reply(OtaConfigResp::DOWNLOADING, next)};
}

namespace {

core::Task<void> link_down(std::shared_ptr<core::WatchReceiver<bool>> up) {
  while (up->borrow()) {
    // The wait also ends early if changed() yields false.
    if (!co_await up->changed()) co_return;
  }
}

}  // namespace

DfuTransport ScriptedDevice::transport() {
  auto up = std::make_shared<core::WatchReceiver<bool>>(link_up_.subscribe());
  // Only the transport owns the patience object and the device holds a weak pointer, so
  // patience_released turns true once the update drops every copy; each call replaces the tracked
  // pointer.
  auto patience = std::make_shared<const int>(0);
  {
    std::lock_guard lock(mutex_);
    patience_ = patience;
  }
  return DfuTransport(shared_from_this(), "scripted-device", [up] { return link_down(up); }, std::move(patience));
}

link::ChunkReceiver ScriptedDevice::subscribe_data_stream() {
  std::lock_guard lock(mutex_);
  return bytes_tx_->subscribe();
}

bool ScriptedDevice::patience_released() const {
  std::lock_guard lock(mutex_);
  // This is also true before any transport exists, since a default weak pointer is expired.
  return patience_.expired();
}

void ScriptedDevice::end_link() { link_up_.send(false); }

void ScriptedDevice::reply(const OtaConfigResp& reply) { reply_as(target_, reply); }

void ScriptedDevice::reply_as(UpdateTarget from, const OtaConfigResp& reply) {
  // Any target other than Mcu answers as the BLE module, with that module's message type and
  // source marker.
  if (from == UpdateTarget::Mcu) {
    zento_proto::MainApp message;
    *message.mutable_ota_resp() = reply;
    send_bytes(data::testing::device_frame(message, data::testing::kFromMcu));
  } else {
    zento_proto::BleApp message;
    *message.mutable_ota_resp() = reply;
    send_bytes(data::testing::device_frame(message, data::testing::kFromBle));
  }
}

void ScriptedDevice::send_bytes(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  // After close the sender is gone, so later replies are dropped without error.
  if (bytes_tx_) bytes_tx_->send(std::move(bytes));
}

void ScriptedDevice::close() {
  std::lock_guard lock(mutex_);
  bytes_tx_.reset();
}

void ScriptedDevice::fail_writes_from(std::size_t n) {
  std::lock_guard lock(mutex_);
  fail_from_ = n;
}

std::vector<SentCommand> ScriptedDevice::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::uint8_t> ScriptedDevice::assembled(std::size_t length) const {
  std::vector<std::uint8_t> image(length);
  for (const auto& sent : received()) {
    const auto& data = sent.config.ota_data().data();
    const std::size_t offset = sent.config.ota_data().offset();
    // Only data commands (cmd NONE) count, and a chunk running past length is skipped whole; for
    // example, with length 1100 a 100-byte chunk at 1050 is dropped, leaving zeros.
    if (sent.config.cmd() != OtaConfig::NONE || offset + data.size() > length) continue;
    std::copy(data.begin(), data.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return image;
}

core::Task<Result<void, link::IoError>> ScriptedDevice::accept(std::shared_ptr<ScriptedDevice> self, Frame frame) {
  SentCommand sent = decode_host_frame(frame);
  std::uint32_t image_end;
  {
    std::lock_guard lock(self->mutex_);
    // Example: after fail_writes_from(2), writes 0 and 1 pass; write 2 and every later write fail
    // with a broken pipe, unrecorded and unanswered.
    if (self->fail_from_ && self->received_.size() >= *self->fail_from_) co_return Err{link::IoError::from(std::make_error_code(std::errc::broken_pipe))};
    self->received_.push_back(sent);
    if (sent.config.cmd() == OtaConfig::OTA_START) self->image_end_ = sent.config.file_size();
    // The value is copied out so the script runs without the lock and can call reply, close or
    // send_bytes, which lock the mutex themselves.
    image_end = self->image_end_;
  }
  for (const auto& reply : self->script_(*self, sent.config, image_end)) self->reply(reply);
  co_return Result<void, link::IoError>();
}

}  // namespace zento::dfu::testing
