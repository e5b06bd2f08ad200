#include "python/bind/finalize.h"

#include "core/lazy.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zento::python::bind {

namespace {

struct CallsInFlight {
  std::atomic<bool> finalizing{false};
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};
constinit const core::Lazy<CallsInFlight> CALLS_IN_FLIGHT{[] { return new CallsInFlight(); }};

}  // namespace

bool finalizing() { return CALLS_IN_FLIGHT->finalizing.load(std::memory_order_acquire); }

PythonCall::PythonCall() {
  CallsInFlight& calls = *CALLS_IN_FLIGHT;
  {
    // Counted before the flag is read, so that the finalising thread either sees this call or
    // this call sees the flag.
    std::lock_guard lock(calls.mutex);
    if (calls.finalizing.load(std::memory_order_acquire)) return;
    ++calls.count;
    counted_ = true;
  }
  state_ = PyGILState_Ensure();
  scope_.emplace();
}

PythonCall::~PythonCall() {
  if (!counted_) return;
  if (scope_) {
    scope_.reset();
    PyGILState_Release(state_);
  }
  CallsInFlight& calls = *CALLS_IN_FLIGHT;
  {
    std::lock_guard lock(calls.mutex);
    --calls.count;
  }
  calls.ended.notify_all();
}

void begin_finalizing(std::chrono::milliseconds limit) {
  CallsInFlight& calls = *CALLS_IN_FLIGHT;
  {
    std::lock_guard lock(calls.mutex);
    calls.finalizing.store(true, std::memory_order_release);
  }
  AllowThreads released;
  std::unique_lock lock(calls.mutex);
  calls.ended.wait_for(lock, limit, [&] { return calls.count == 0; });
}

}  // namespace zento::python::bind
