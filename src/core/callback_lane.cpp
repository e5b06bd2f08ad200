#include "core/callback_lane.h"

#include "core/log_targets.h"
#include "core/runtime.h"

#include <asio/steady_timer.hpp>
#include <cxxabi.h>

#include <memory>
#include <mutex>
#include <utility>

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
  start_drain();
  return true;
}

void CallbackLane::start_drain() {
  Runtime* runtime = nullptr;
  try {
    runtime = &current_or_global_runtime();
  } catch (const RuntimeUnavailable& e) {
    // No runtime whose timer could try again: the calls wait for the next call posted.
    {
      std::lock_guard lock(mutex_);
      draining_ = false;
    }
    ZLOG_ERROR_LIMITED(start_failure_logs_, log::targets::kRuntime, "Callbacks are delayed: {}", e.what());
    return;
  }
  // Cleared before the hand-over: once the drain runs, another post may start a drain of its own.
  const bool was_delayed = std::exchange(delayed_, false);
  auto submitted = runtime->blocking_pool().submit_to_free_thread([this] { drain(); });
  if (submitted) return;
  // No pool thread is free and none can start: a timer of the runtime, whose worker threads are
  // running, tries again, so that the calls go once a thread can start, whether or not more are
  // posted. Told once per shortage, not at every try.
  delayed_ = true;
  if (!was_delayed) {
    ZLOG_ERROR_LIMITED(start_failure_logs_, log::targets::kRuntime, "Callbacks are delayed: {}", submitted.error());
  }
  auto timer = std::make_shared<asio::steady_timer>(runtime->context(), kRetryInterval);
  timer->async_wait([this, timer](std::error_code) { start_drain(); });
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
