#include "python/bind/finalize.h"

#include "core/lazy.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zento::python::bind {

namespace {

struct CallsInFlight {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;

  // Counts a call, unless the interpreter is finalising. The count is taken before the flag is
  // read, so the finalising thread either sees this call or this call sees the flag.
  bool enter() {
    std::lock_guard lock(mutex);
    if (finalizing()) return false;
    ++count;
    return true;
  }
  void leave() {
    {
      std::lock_guard lock(mutex);
      --count;
    }
    ended.notify_all();
  }
};
constinit const core::Lazy<CallsInFlight> CALLS_IN_FLIGHT{[] { return new CallsInFlight(); }};

// The Python thread state of a native thread, made at its first call into Python and kept until
// the thread ends. Without it every call would create and destroy a thread state (an allocation
// of the state and its frame stack each time). The interpreter knows the state as this thread's
// own, so PyGILState_Ensure finds it and only takes the lock.
class KeptThreadState {
 public:
  // Called without the interpreter lock, inside a counted call.
  static void keep() {
    if (PyGILState_GetThisThreadState() != nullptr) return;  // a Python thread, or kept already
    PyGILState_Ensure();  // creates the state with one hold on it, which this thread keeps
    PyEval_SaveThread();
    t_kept.kept_ = true;
  }

  KeptThreadState() = default;
  KeptThreadState(const KeptThreadState&) = delete;
  KeptThreadState& operator=(const KeptThreadState&) = delete;

  // At thread exit: gives the hold back, which clears and deletes the state. Once the interpreter
  // finalises, it deletes the states itself and this one is not touched.
  ~KeptThreadState() {
    if (!kept_ || !CALLS_IN_FLIGHT->enter()) return;
    PyEval_RestoreThread(PyGILState_GetThisThreadState());
    PyGILState_Release(PyGILState_UNLOCKED);
    CALLS_IN_FLIGHT->leave();
  }

 private:
  static thread_local KeptThreadState t_kept;
  bool kept_ = false;
};

thread_local KeptThreadState KeptThreadState::t_kept;

}  // namespace

PythonCall::PythonCall(core::lock_rule::Place place) {
  core::lock_rule::expect_none_held(place);
  if (!CALLS_IN_FLIGHT->enter()) return;
  counted_ = true;
  KeptThreadState::keep();
  state_ = PyGILState_Ensure();
  scope_.emplace(place);
}

PythonCall::~PythonCall() {
  if (!counted_) return;
  if (scope_) {
    scope_.reset();
    PyGILState_Release(state_);
  }
  CALLS_IN_FLIGHT->leave();
}

void begin_finalizing(std::chrono::milliseconds limit) {
  CallsInFlight& calls = *CALLS_IN_FLIGHT;
  {
    std::lock_guard lock(calls.mutex);
    mark_finalizing();
  }
  AllowThreads released;
  std::unique_lock lock(calls.mutex);
  calls.ended.wait_for(lock, limit, [&] { return calls.count == 0; });
}

}  // namespace zento::python::bind
