#include "core/callback_lane.h"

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
  current_or_global_runtime().blocking_pool().submit([this] { drain(); });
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
