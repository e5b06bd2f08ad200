// Who may take the interpreter lock. Until the interpreter begins to finalise (the exit hook says
// so), every thread. Then the finalising thread, which runs the atexit handlers after the hook,
// and the threads inside a native call into Python that was in flight, while the hook waits for
// those calls; after that, the finalising thread only.
//
// A thread the gate turns away must not ask the interpreter: a finalising CPython ends such a
// thread with pthread_exit, a forced unwind through whatever C++ frames it is in (up to 3.13), or
// hangs it (3.14). So the thread stops for good where it stands (park_for_good): it runs no
// destructor of the frames below, which may hold Python objects or module state that the exit
// still uses, and the process ends around it with its own exit status.
#pragma once

#include "python/bind/python.h"

#include <chrono>

namespace zento::python::bind {

// True once the interpreter is finalising.
bool finalizing();

// A native call into Python: counts the call and admits its thread to take the interpreter lock,
// unless the gate is shut to it. The thread says lock_taken() once it holds the lock (or has given
// up taking it), and leave_call() when the call ends.
bool enter_call();
void leave_call();

// A thread that let the interpreter lock go asks the gate before it takes it back, and says
// lock_taken() once it holds it. False: the gate is shut to it, and it must not take the lock.
bool admit_taker();
void lock_taken();

// Stops the calling thread for good. It must hold neither the interpreter lock nor a module lock.
[[noreturn]] void park_for_good();

// Shuts the gate for the calls not in flight, waits (with the interpreter lock released) until
// the calls in flight have ended or `limit` has passed, then shuts it for all but the caller and
// waits for the threads already admitted to have taken the lock. The caller holds the
// interpreter lock and is the thread that finalises the interpreter.
void begin_finalizing(std::chrono::milliseconds limit);

}  // namespace zento::python::bind
