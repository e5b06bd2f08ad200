#include "python/bind/finalize.h"

namespace zento::python::bind {

namespace {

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
    if (!kept_ || !enter_call()) return;
    PyEval_RestoreThread(PyGILState_GetThisThreadState());
    lock_taken();
    PyGILState_Release(PyGILState_UNLOCKED);
    leave_call();
  }

 private:
  static thread_local KeptThreadState t_kept;
  bool kept_ = false;
};

thread_local KeptThreadState KeptThreadState::t_kept;

}  // namespace

PythonCall::PythonCall(core::lock_rule::Place place) {
  core::lock_rule::expect_none_held(place);
  if (!enter_call()) return;
  counted_ = true;
  KeptThreadState::keep();
  state_ = PyGILState_Ensure();
  lock_taken();
  scope_.emplace(place);
}

PythonCall::~PythonCall() {
  if (!counted_) return;
  if (scope_) {
    scope_.reset();
    PyGILState_Release(state_);
  }
  leave_call();
}

}  // namespace zento::python::bind
