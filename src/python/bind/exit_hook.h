// The atexit hook: when the interpreter begins to shut down it delivers the queued log records,
// then shuts the interpreter gate (interpreter_gate.h), waits briefly for the calls already in
// flight, and has the loops of the awaitables still pending take their outcomes themselves. In a
// child forked from a process whose runtimes ran, it touches nothing of the parent's.
#pragma once

#include "python/bind/error.h"

namespace zento::python::bind {

// Registers the hook with Python's atexit; call once per process, with the interpreter lock.
PyResult<void> register_exit_hook();

// Registers `function` (METH_NOARGS, static) with Python's atexit, with the interpreter lock. atexit
// calls the latest registered first: one registered after the hook runs while records still reach
// Python's logging.
PyResult<void> call_at_exit(PyMethodDef& function);

}  // namespace zento::python::bind
