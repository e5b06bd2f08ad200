#include "python/bind/exit_hook.h"

#include "core/runtime.h"
#include "python/bind/gil.h"
#include "python/bind/interpreter_gate.h"
#include "python/bind/late_delivery.h"
#include "python/bind/log_bridge.h"

#include <chrono>

namespace zento::python::bind {

namespace {

// Long enough for a callback that is running to return; short enough not to hold up an exit.
constexpr std::chrono::milliseconds kInFlightLimit{3000};

PyObject* on_exit(PyObject*, PyObject*) {
  GilScope scope;
  flush_log_records();  // a forked child's queue holds its own records only
  begin_finalizing(kInFlightLimit);
  // In a child forked from a process whose runtimes ran, the pending awaitables are the parent's.
  if (!core::runtimes_lost_to_fork()) watch_pending_futures();
  Py_RETURN_NONE;
}

PyMethodDef EXIT_HOOK_DEF{"_zento_sdk_exit", on_exit, METH_NOARGS, nullptr};

}  // namespace

PyResult<void> register_exit_hook() { return call_at_exit(EXIT_HOOK_DEF); }

PyResult<void> call_at_exit(PyMethodDef& function) {
  Object atexit = Object::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return Err{PyError::fetch()};
  Object hook = Object::steal(PyCFunction_NewEx(&function, nullptr, nullptr));
  if (!hook) return Err{PyError::fetch()};
  Object registered = Object::steal(PyObject_CallMethod(atexit.get(), "register", "(O)", hook.get()));
  if (!registered) return Err{PyError::fetch()};
  return {};
}

}  // namespace zento::python::bind
