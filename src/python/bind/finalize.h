// Calls into Python from native threads, through the interpreter gate (interpreter_gate.h): once
// the interpreter begins finalising, a call that is already in flight is awaited for a bounded
// time, every later one is skipped.
#pragma once

#include "python/bind/gil.h"

#include <cxxabi.h>

#include <optional>

namespace zento::python::bind {

// Holds the interpreter lock for a native thread (or for one that holds it already) unless the
// interpreter gate turns the call away (once the interpreter finalises, every call but those
// inside a call in flight); test it before calling Python. A native thread that waits for the
// interpreter lock holds no module lock (the lock rule's check aborts otherwise, naming `place`);
// while it holds the interpreter lock, it waits for a contended module lock as a call from Python
// does, with the interpreter lock let go.
class PythonCall {
 public:
  explicit PythonCall(core::lock_rule::Place place = core::lock_rule::Place());
  ~PythonCall();
  PythonCall(const PythonCall&) = delete;
  PythonCall& operator=(const PythonCall&) = delete;

  explicit operator bool() const { return scope_.has_value(); }

  // The thread is being ended while the interpreter finalises: Python code that the call ran
  // wanted the lock back after the exit stopped waiting for the call, and CPython ends such a
  // thread by unwinding it (pthread_exit). It does not hold the lock, so nothing is given back.
  void abandon() { scope_.reset(); }

 private:
  bool counted_ = false;
  PyGILState_STATE state_{};
  std::optional<GilScope> scope_;
};

// Runs `fn` with the interpreter lock; false, without running it, when the interpreter gate turns
// the call away.
template <class F>
bool with_python(F&& fn, core::lock_rule::Place place = core::lock_rule::Place()) {
  PythonCall call(place);
  if (!call) return false;
  try {
    fn();
  } catch (abi::__forced_unwind&) {
    call.abandon();
    throw;
  }
  return true;
}

}  // namespace zento::python::bind
