// Running one update: the flow that drives the manager from the start command to the device's
// reboot over a transport, and the claim that keeps a second update from starting meanwhile.
#pragma once

#include "client/firmware_update/dfu_manager.h"
#include "core/result.h"
#include "core/task.h"
#include "link/device_link.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zento::dfu {

// Completes when the connection to the device has ended.
using LinkEnd = std::function<core::Task<void>()>;

// What an update runs over: a device link, which takes the update's frames and hands it the
// device's bytes, and what the link's owner adds to it.
struct DfuTransport {
  // Subscribes to the link's bytes at once: the update sees what the device sends from then on.
  DfuTransport(std::shared_ptr<link::DeviceLink> device_link, std::string name, LinkEnd ended = {},
               std::shared_ptr<const void> held = {});

  std::shared_ptr<link::DeviceLink> link;
  link::ChunkReceiver device_bytes;  // everything the device sends while the update runs
  std::string device_id;             // names the update's parser in its logs
  LinkEnd link_end;                  // empty when the transport cannot tell
  // Kept until the update has ended: what keeps the transport waiting through the device's
  // silence while it writes its flash and reboots (the TCP reader's suspended read timeout).
  std::shared_ptr<const void> patience;
};

inline constexpr std::string_view kDfuAlreadyRunning = "DFU already in progress";

// One update per process: the device's replies carry nothing that tells two updates apart, and
// the state and progress callbacks speak of one update.
class DfuClaim {
 public:
  // None while another update holds the claim.
  static std::optional<DfuClaim> take();
  DfuClaim(DfuClaim&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  DfuClaim& operator=(DfuClaim&&) = delete;
  ~DfuClaim();

 private:
  DfuClaim() = default;
  bool held_ = true;
};

// Sends the start command, then answers the device's replies until the update succeeds or fails.
// The update owns its tasks (the reply reader, the deadline watch and, while a state callback is
// installed, the monitor that logs the transfer time) and ends them on every way out. It fails
// when the device aborts or misbehaves, when a write fails, when the device's byte stream ends
// or loses bytes, when the connection ends, when a deadline passes, and when it is cancelled:
// the manager is then in Error. The error text is "DFU 流程错误，状态: Error". The transport's
// patience, then the claim are released, and then the final state reported, once the update's
// tasks are stopped.
core::Task<Result<void, std::string>> run_dfu(DfuClaim claim, std::shared_ptr<DfuManager> manager, DfuImage image,
                                              DfuTransport transport, DfuDeadlines deadlines);

}  // namespace zento::dfu
