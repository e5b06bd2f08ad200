// One firmware update of one target (the MCU over TCP, or the BLE module over BLE): the state
// machine, the chunking of the image and the progress. It knows nothing of the transport: it
// takes the device's replies and gives back the frame to send, if any. Every operation locks the
// manager for its own span and hands the reports it raised to the report hooks, whose holder only
// queues them: no callback runs on a thread that holds the lock.
#pragma once

#include "client/firmware_update/dfu_deadlines.h"
#include "client/firmware_update/dfu_events.h"
#include "client/firmware_update/dfu_image.h"
#include "client/firmware_update/dfu_state.h"
#include "client/firmware_update/sent_bytes.h"
#include "client/firmware_update_messages.h"
#include "core/mutex.h"
#include "core/watch.h"
#include "proto/generated/zento_proto.pb.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zento::dfu {

using Frame = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using client::UpdateTarget;

// Chunk sizes of the two targets.
inline constexpr std::size_t kMcuChunkBytes = 512;
inline constexpr std::size_t kBleChunkBytes = 180;
// A request for the chunk just sent is answered again only after this long.
inline constexpr std::chrono::milliseconds kRepeatWindow{500};

class DfuManager {
 public:
  explicit DfuManager(UpdateTarget target, std::function<Clock::time_point()> now = Clock::now);

  UpdateTarget target() const { return target_; }
  DfuState state() const;
  DfuProgress progress() const;
  // Sees every state published since the manager was created.
  core::WatchReceiver<DfuState> watch_state() const;

  // Takes the image's length and (BLE module) digests, reports progress (length, 0, 0.0) and
  // enters Starting. Yields the start command; when a digest cannot be computed or the command
  // cannot be built, the update has ended in Error and the error says why.
  Result<Frame, std::string> start(const DfuImage& image);

  // Acts on one reply of the device; yields the frame to send in answer, if any.
  std::optional<Frame> handle_reply(const zento_proto::OtaConfigResp& reply);

  // Ends the update in Error, logging `reason`; nothing once the update has ended.
  void fail(std::string_view reason);

  // The report of the final state (Success or Error) is held back until the update has let go
  // of everything it holds: a program told that an update ended may start the next one at once.
  void post_final_report();

  // When the update gives up waiting for the device: `reply` after the last reply while
  // transferring, `reboot` after the transfer ended.
  Clock::time_point deadline(const DfuDeadlines& deadlines) const;
  Clock::time_point now() const { return now_(); }

 private:
  // Lock-held helpers: each records the reports it raises in `reports_`.
  void set_state(DfuState next);
  void report_progress();
  std::optional<Frame> on_downloading(std::uint32_t offset);
  std::optional<Frame> on_download_finished();
  // The device holds the whole image: the progress says so once, before the state does.
  void complete_download();
  // Whether every byte of the image has gone out; if not, the device's claim `what` (that it has
  // the image, or reboots into it) is false and the update fails, saying how much was sent.
  bool whole_image_sent(std::string_view what);
  // Moves to `next` (Rebooting, Success) when the device had the whole image, else fails;
  // tells which.
  bool rebooted_into_the_image(DfuState next);
  std::optional<Frame> framed(Result<proto::EncodedFrame, proto::BuildError> encoded);
  void fail_locked(std::string_view reason);
  // Hands the reports the operation raised to the report hooks; called with the lock held, so
  // that reports keep their order across operations.
  void post_reports();

  const UpdateTarget target_;
  const std::function<Clock::time_point()> now_;

  mutable core::Mutex mutex_{"firmware update manager"};
  DfuImage image_;
  std::optional<std::uint32_t> last_sent_offset_;
  std::optional<Clock::time_point> last_send_time_;
  std::uint64_t uploaded_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t bytes_sent_ = 0;    // image bytes sent so far, repeats included
  SentBytes sent_;                  // the image bytes sent so far, each once
  bool download_complete_ = false;  // the device holds the whole image: it said so, or rebooted into it
  DfuProgress progress_;
  Clock::time_point last_reply_;
  std::optional<Clock::time_point> transfer_ended_;
  core::WatchSender<DfuState> state_tx_{DfuState::Idle};
  std::vector<DfuReport> reports_;
  bool final_reported_ = false;
};

}  // namespace zento::dfu
