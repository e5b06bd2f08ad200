#include "core/callback_lane.h"

#include "core/log_targets.h"
#include "core/runtime.h"

#include <cxxabi.h>

#include <mutex>

namespace zento::core {

bool CallbackLane::post(UniqueFunction<void()> call) {
  UniqueFunction<void()> dropped;  // destroyed after the lock is let go: it may own anything
  {
    std::lock_guard lock(mutex_);
    if (queued_.size() >= capacity_) {
      dropped = std::move(call);
    } else {
      queued_.push_back(std::move(call));
      // A drainer already running takes this call too: no hop per call while the lane is busy.
      if (draining_) return true;
      draining_ = true;
    }
  }
  if (dropped) {
    if (dropped_ != nullptr) dropped_();
    return false;
  }
  auto submitted = start_drain();
  if (submitted) return true;
  // No pool thread can run the calls now: they wait for the next call posted, which tries again.
  {
    std::lock_guard lock(mutex_);
    draining_ = false;
  }
  ZLOG_ERROR_LIMITED(start_failure_logs_, log::targets::kRuntime, "Callbacks are delayed: {}", submitted.error());
  return true;
}

Result<void, std::string> CallbackLane::start_drain() {
  try {
    return current_or_global_runtime().blocking_pool().submit([this] { drain(); });
  } catch (const RuntimeUnavailable& e) {
    return Err{std::string(e.what())};
  }
}

void CallbackLane::drain() {
  for (;;) {
    if (runtimes_lost_to_fork()) return;  // forked inside a call: the calls queued are the parent's
    UniqueFunction<void()> call;
    {
      std::lock_guard lock(mutex_);
      if (queued_.empty()) {
        draining_ = false;
        return;
      }
      call = std::move(queued_.front());
      queued_.pop_front();
    }
    try {
      call();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      // A callback reports its own failures; one that escapes must not stop the calls behind it.
    }
  }
}

}  // namespace zento::core
