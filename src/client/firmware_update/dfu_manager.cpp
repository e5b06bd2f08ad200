/*
 * Implements the update's state machine. start() takes the image, computes the BLE module's
 * digests and builds the start command; handle_reply() turns each device reply into a chunk, the
 * reboot command, a state change or a failure. Every public operation takes `mutex_`, queues its
 * reports in `reports_` through set_state() and report_progress(), and flushes them with
 * post_reports() before unlocking, so reports leave in the order they were raised. Success and
 * Error are final: set_state() and fail_locked() do nothing after them. The final state is queued
 * only by post_final_report(), once.
 */
#include "client/firmware_update/dfu_manager.h"

#include "core/log.h"
#include "core/log_targets.h"
#include "proto/frame_builder.h"
#include "proto/stamped_messages.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <tuple>

namespace zento::dfu {

namespace {

using zento_proto::OtaConfigResp;

// Lower-case hexadecimal. Fails when the library refuses the digest: a configuration that restricts
// it (a FIPS-style provider set-up refuses MD5) would otherwise announce an empty digest.
Result<std::string, std::string> hex_digest(const EVP_MD* kind, std::string_view name, std::span<const std::uint8_t> bytes) {
  // Large enough for any digest the library computes.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr) != 1) {
    std::array<char, 256> reason{};
    // Takes the earliest queued error; 0 when the library queued none.
    const unsigned long code = ERR_get_error();
    ERR_error_string_n(code, reason.data(), reason.size());
    ERR_clear_error();  // the thread's error queue is left as it was found
    return Err{fmt::format("the {} digest of the image cannot be computed: {}", name,
                           code == 0 ? "the library gave no reason" : reason.data())};
  }
  std::string hex;
  hex.reserve(std::size_t{2} * length);
  // Two characters per byte, zero-padded: the byte 0x0a gives "0a".
  for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

// A message of the target with `ota_cfg` set up by `fill`, stamped with the next id and framed.
template <class Fill>
Result<proto::EncodedFrame, proto::BuildError> ota_message(UpdateTarget target, Fill fill) {
  // Any target other than the MCU takes the BLE module's message and encoding.
  if (target == UpdateTarget::Mcu) {
    auto message = proto::app_main_with_next_id();
    fill(*message.mutable_ota_cfg());
    return proto::encode_app_to_mcu(std::move(message));
  }
  auto message = proto::app_ble_with_next_id();
  fill(*message.mutable_ota_cfg());
  return proto::encode_app_to_ble(std::move(message));
}

}  // namespace

// The reply deadline counts from construction until start() sets it again.
DfuManager::DfuManager(UpdateTarget target, std::function<Clock::time_point()> now)
    : target_(target), now_(std::move(now)), last_reply_(now_()) {}

// Read from the watch sender, without taking the manager's lock.
DfuState DfuManager::state() const { return state_tx_.borrow(); }

DfuProgress DfuManager::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

core::WatchReceiver<DfuState> DfuManager::watch_state() const { return state_tx_.subscribe(); }

Result<Frame, std::string> DfuManager::start(const DfuImage& image) {
  std::lock_guard lock(mutex_);
  // Kept so that on_downloading() can slice chunks out of it.
  image_ = image;
  total_ = image->size();
  std::string md5_hex;
  std::string sha256_hex;
  if (target_ == UpdateTarget::Ble) {
    // Only the BLE module's command carries digests; for the MCU both stay empty. A failed digest
    // ends the update in Error and flushes that report before returning.
    for (auto [kind, name, hex] : {std::tuple{EVP_md5(), "MD5", &md5_hex}, std::tuple{EVP_sha256(), "SHA-256", &sha256_hex}}) {
      auto digest = hex_digest(kind, name, *image);
      if (!digest) {
        fail_locked(digest.error());
        post_reports();
        return Err{std::move(digest).error()};
      }
      *hex = std::move(*digest);
    }
  }
  // The transfer's counters start from zero, and the reply deadline counts from now.
  uploaded_ = 0;
  bytes_sent_ = 0;
  sent_ = SentBytes();
  download_complete_ = false;
  last_sent_offset_.reset();
  last_send_time_.reset();
  last_reply_ = now_();
  // Progress (total, 0) is queued before the state, so it is reported first.
  report_progress();
  set_state(DfuState::Starting);
  // The 32-bit cast keeps the size exactly only while it fits, which load_dfu_file's bound
  // ensures.
  auto command = client::build_ota_config_command(target_, static_cast<std::uint32_t>(total_), *image, md5_hex,
                                                  sha256_hex);
  // Both branches below replace this placeholder, so its empty text is never returned.
  Result<Frame, std::string> frame = Err{std::string()};
  if (command) {
    frame = std::move(command->frame);
  } else {
    frame = Err{fmt::format("the start command cannot be built: {}", command.error().to_string())};
    fail_locked(frame.error());
  }
  post_reports();
  return frame;
}

std::optional<Frame> DfuManager::handle_reply(const OtaConfigResp& reply) {
  std::lock_guard lock(mutex_);
  // Replies after the end change nothing and do not move the reply deadline.
  if (is_terminal(state_tx_.borrow())) return std::nullopt;
  // Every reply, even one of an unknown state, moves the reply deadline on.
  last_reply_ = now_();
  std::optional<Frame> answer;
  switch (reply.state()) {
    case OtaConfigResp::DOWNLOADING:
      answer = on_downloading(reply.offset());
      break;
    case OtaConfigResp::DOWNLOAD_FINISHED:
      answer = on_download_finished();
      break;
    case OtaConfigResp::REBOOTING:
      if (rebooted_into_the_image(DfuState::Rebooting)) ZLOG_INFO(log::targets::kDfuManager, "设备正在重启...");
      break;
    case OtaConfigResp::REBOOTED:
      if (rebooted_into_the_image(DfuState::Success)) ZLOG_INFO(log::targets::kDfuManager, "设备重启完成");
      break;
    case OtaConfigResp::ABORT:
      ZLOG_WARN(log::targets::kDfuManager, "OTA状态: {}", static_cast<int>(reply.state()));
      fail_locked("the device aborted the update");
      break;
    // Unknown states are only logged; the update goes on.
    default:
      ZLOG_WARN(log::targets::kDfuManager, "OTA状态: {}", static_cast<int>(reply.state()));
      break;
  }
  post_reports();
  return answer;
}

void DfuManager::fail(std::string_view reason) {
  std::lock_guard lock(mutex_);
  fail_locked(reason);
  post_reports();
}

void DfuManager::post_final_report() {
  std::lock_guard lock(mutex_);
  const DfuState state = state_tx_.borrow();
  // Nothing before the end; the exchange runs only once the state is final, so the first call
  // after the end posts it and later calls do nothing.
  if (!is_terminal(state) || std::exchange(final_reported_, true)) return;
  reports_.emplace_back(state);
  post_reports();
}

Clock::time_point DfuManager::deadline(const DfuDeadlines& deadlines) const {
  std::lock_guard lock(mutex_);
  // Once the transfer has ended, replies no longer push the deadline back: it counts from the
  // first TransferFinished or Rebooting.
  if (transfer_ended_) return *transfer_ended_ + deadlines.reboot;
  return last_reply_ + deadlines.reply;
}

std::optional<Frame> DfuManager::on_downloading(std::uint32_t offset) {
  // Taken before the checks, so the progress shows the offset the device asked for.
  uploaded_ = offset;
  if (offset > total_) {
    // Nothing of the image lies there: the device has lost track of the transfer.
    fail_locked(fmt::format("the device asked for offset {} past the end of the {}-byte image", offset, total_));
    return std::nullopt;
  }
  if (offset == total_) {
    // The device says it holds every byte before the end, and reboots into the image unasked.
    if (!whole_image_sent("asked for the end of the image")) return std::nullopt;
    ZLOG_INFO(log::targets::kDfuManager, "所有数据上传完成，发送 Reboot 命令");
    download_complete_ = true;
    set_state(DfuState::Rebooting);
    report_progress();
    return std::nullopt;
  }
  const auto now = now_();
  // The same offset asked for again within kRepeatWindow is not resent: sent at t, a request at
  // t+200 ms is skipped, one at t+600 ms is answered. The clamp keeps a clock that went back from
  // counting as time passed.
  if (last_sent_offset_ == offset && last_send_time_) {
    const auto since = std::max(now - *last_send_time_, Clock::duration::zero());
    if (since < kRepeatWindow) {
      ZLOG_DEBUG(log::targets::kDfuManager, "⏳ Skip retransmit for offset {} (last sent {}ms ago, too fast)", offset,
                 std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
      return std::nullopt;
    }
  }
  const std::size_t chunk = target_ == UpdateTarget::Mcu ? kMcuChunkBytes : kBleChunkBytes;
  // A full chunk or what is left: with 1000 bytes and the MCU's 512, offset 512 gives 488 bytes,
  // marked finished.
  const std::size_t length = std::min<std::uint64_t>(chunk, total_ - offset);
  const bool finished = offset + length >= total_;
  // Repeats included, at most twice the image may be sent: for 1000 bytes, up to 2000.
  if (bytes_sent_ + length > 2 * total_) {
    // A device that keeps asking for parts it already has would hold the update for ever.
    fail_locked(fmt::format("the offsets the device asks for stopped advancing: offset {} again after {} bytes "
                            "sent, more than twice the {}-byte image",
                            offset, bytes_sent_, total_));
    return std::nullopt;
  }
  auto frame = framed(ota_message(target_, [&](zento_proto::OtaConfig& config) {
    auto* data = config.mutable_ota_data();
    data->set_offset(offset);
    data->set_data(image_->data() + offset, length);
    data->set_finished(finished);
  }));
  // framed() has already failed the update when the message could not be built.
  if (!frame) return std::nullopt;
  // Recorded only once a frame exists, so a failed build is not counted as sent.
  last_sent_offset_ = offset;
  last_send_time_ = now;
  bytes_sent_ += length;
  sent_.add(offset, length);
  // After the first chunk the state is already Transferring and set_state() does nothing; progress
  // is still queued for every chunk.
  set_state(DfuState::Transferring);
  report_progress();
  return frame;
}

std::optional<Frame> DfuManager::on_download_finished() {
  if (!whole_image_sent("reported the download finished")) return std::nullopt;
  complete_download();
  // Entering TransferFinished starts the reboot deadline.
  set_state(DfuState::TransferFinished);
  ZLOG_INFO(log::targets::kDfuManager, "发送 Reboot 命令");
  return framed(ota_message(target_, [](zento_proto::OtaConfig& config) {
    config.set_cmd(zento_proto::OtaConfig::OTA_REBOOT);
  }));
}

void DfuManager::complete_download() {
  // The exchange makes the full progress appear only once.
  if (std::exchange(download_complete_, true)) return;
  uploaded_ = total_;
  report_progress();
}

bool DfuManager::whole_image_sent(std::string_view what) {
  // A device that claims more than it was sent cannot be running the new firmware, whatever it
  // says next: the update has failed, and the progress never shows the whole image.
  if (sent_.count() == total_) return true;
  fail_locked(fmt::format("the device {} when {} of the image's {} bytes had been sent", what, sent_.count(), total_));
  return false;
}

bool DfuManager::rebooted_into_the_image(DfuState next) {
  // Once every byte has been sent, a device may reboot into the image without reporting the
  // download finished, also after asking for an earlier part again: what it asked for since only
  // repaired its copy.
  if (!download_complete_ && !whole_image_sent("rebooted")) return false;
  complete_download();
  set_state(next);
  return true;
}

std::optional<Frame> DfuManager::framed(Result<proto::EncodedFrame, proto::BuildError> encoded) {
  if (!encoded) {
    fail_locked(fmt::format("a message cannot be built: {}", encoded.error().to_string()));
    return std::nullopt;
  }
  return std::move(encoded->frame);
}

void DfuManager::fail_locked(std::string_view reason) {
  // The first failure wins: later reasons are neither logged nor able to change the state.
  if (is_terminal(state_tx_.borrow())) return;
  ZLOG_ERROR(log::targets::kDfuManager, "DFU 失败: {}", reason);
  set_state(DfuState::Error);
}

void DfuManager::set_state(DfuState next) {
  const DfuState current = state_tx_.borrow();
  // A repeat of the current state, or any change after a final one, is ignored, so Error cannot
  // become Success.
  if (current == next || is_terminal(current)) return;
  if (next == DfuState::TransferFinished || next == DfuState::Rebooting) {
    // Only the first of the two states sets the time the transfer ended.
    if (!transfer_ended_) transfer_ended_ = now_();
  }
  // Final states are not queued here; post_final_report() queues them once the update has let go
  // of what it holds.
  if (!is_terminal(next)) reports_.emplace_back(next);
  // Watchers see every state, final ones included, at once.
  state_tx_.send(next);
  ZLOG_DEBUG(log::targets::kDfuManager, "DFU 状态从 {} 变更为 {}", dfu_state_name(current), dfu_state_name(next));
}

void DfuManager::report_progress() {
  if (target_ == UpdateTarget::Mcu) ZLOG_DEBUG(log::targets::kDfuManager, "MCU DFU更新进度: {}/{}", uploaded_, total_);
  else ZLOG_DEBUG(log::targets::kDfuManager, "BLE DFU更新进度: {}/{}", uploaded_, total_);
  // Updated under the lock that progress() also takes.
  progress_ = make_progress(total_, uploaded_);
  reports_.emplace_back(progress_);
}

void DfuManager::post_reports() {
  // The exchange leaves `reports_` empty for the next operation.
  if (!reports_.empty()) post_dfu_reports(std::exchange(reports_, {}));
}

}  // namespace zento::dfu
