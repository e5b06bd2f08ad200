#include "core/callback_lane.h"

#include "core/log_targets.h"
#include "core/log_throttle.h"
#include "core/runtime.h"

#include <cxxabi.h>

namespace zento::core {

void CallbackLane::run(UniqueFunction<void()> call) { enqueue(std::move(call), !Runtime::on_worker_thread()); }

void CallbackLane::post(UniqueFunction<void()> call) { enqueue(std::move(call), false); }

void CallbackLane::enqueue(UniqueFunction<void()> call, bool may_run_here) {
  {
    std::lock_guard lock(mutex_);
    if (!may_run_here || draining_) {
      queued_.push_back(std::move(call));
      if (draining_) return;
      draining_ = true;
    }
  }
  if (call) return call();
  auto submitted = start_drain();
  if (submitted) return;
  // No pool thread can run the calls now: they wait for the next call raised, which tries again.
  {
    std::lock_guard lock(mutex_);
    draining_ = false;
  }
  ZLOG_ERROR_LIMITED(start_failure_logs_, log::targets::kRuntime, "Callbacks are delayed: {}", submitted.error());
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
