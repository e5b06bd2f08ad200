// Awaitables after the exit hook. Once the interpreter gate is shut (interpreter_gate.h), no thread
// of the module may take the interpreter lock: the thread that has a future's outcome keeps it
// (late_outcome.h), and the future's loop, whose own thread may still run Python, watches for it
// and settles the future. A future created from then on is watched at once; one that exists
// already is watched from the loop's next turn (the exit hook asks every loop).
#pragma once

#include "python/bind/pending_future.h"

namespace zento::python::bind {

namespace detail {

// At call time, once the interpreter finalises: the loop watches for the outcome. Fails with the
// RuntimeError that says the loop cannot, and what works instead.
PyResult<void> watch_when_finishing(const std::shared_ptr<PendingFuture>& pending);

// The loop of `future` stops watching for its outcome, if it did; with the interpreter lock.
void stop_watching(LateOutcome& late, PyObject* future);

}  // namespace detail

// Called by the exit hook, with the interpreter lock, once the interpreter gate is shut: every
// future not handed over yet gets its outcome through its loop's own thread from then on.
void watch_pending_futures();

}  // namespace zento::python::bind
