// Awaitable calls. The call creates an asyncio future on the caller's running loop and returns it
// at once; the work runs as a task on BRIDGE_RUNTIME, and its outcome is handed to the loop with
// call_soon_threadsafe, from a thread of the runtime's blocking pool (or, when none can start,
// from the thread that ran the work). Once the exit hook has shut the interpreter gate, the loop's
// own thread takes the outcome instead (late_delivery.h), so a future awaited in a later atexit
// handler settles too. Cancelling the future aborts the work at its next suspension point and
// nothing is delivered to it; a loop that has closed meanwhile is left alone.
#pragma once

#include "core/runtime.h"
#include "core/task.h"
#include "python/bind/convert.h"
#include "python/bind/late_outcome.h"
#include "python/bind/panic.h"

#include <exception>
#include <memory>
#include <optional>

namespace zento::python::bind {

namespace detail {

class PendingFuture;

// Steps at call time: the running loop (RuntimeError "no running event loop" without one), a copy
// of the caller's context, the future and its cancellation watcher. After the exit hook, the loop
// also watches for the outcome; a loop that cannot is the call's RuntimeError.
PyResult<std::shared_ptr<PendingFuture>> create_pending_future();
Object future_of(const PendingFuture& pending);
bool is_cancelled(const PendingFuture& pending);
void attach_task(PendingFuture& pending, core::JoinHandle<void> task);
// Hands the outcome, made with the interpreter lock by `make`, to the loop; runs on a thread
// without the lock. An error outcome is set as the future's exception.
void settle(PendingFuture& pending, MakeOutcome make);
// Settles the future from a thread of the blocking pool, so that no worker of the runtime waits
// for the interpreter lock. When the pool has no thread and cannot start one, the calling worker
// settles it itself: the work ran, and its outcome is the future's.
void hand_back(std::shared_ptr<PendingFuture> pending, MakeOutcome make);
// The outcome of work that panicked; a thread or runtime that could not run is the RuntimeError
// that says why.
PyError task_panic(std::exception_ptr error);

// Work without a value resolves to the empty tuple.
inline PyResult<Object> empty_tuple() { return detail::checked(PyTuple_New(0)); }

template <class T>
core::Task<void> drive(std::shared_ptr<PendingFuture> pending, core::Task<PyResult<T>> work) {
  std::optional<PyResult<T>> outcome;
  std::exception_ptr panic;
  try {
    outcome.emplace(co_await std::move(work));
  } catch (...) {
    panic = std::current_exception();  // also the abort of a cancelled future
  }
  if (is_cancelled(*pending)) co_return;
  hand_back(std::move(pending), [outcome = std::move(outcome), panic]() mutable -> PyResult<Object> {
    if (panic) return Err{task_panic(panic)};
    if (!*outcome) return Err{std::move(*outcome).error()};
    if constexpr (std::is_void_v<T>) return empty_tuple();
    else return to_py(std::move(**outcome));
  });
}

}  // namespace detail

// An awaitable call: the future that `work` resolves.
template <class T>
PyResult<Object> future_from(core::Task<PyResult<T>> work) {
  auto runtime = core::BRIDGE_RUNTIME.get();
  if (!runtime) return Err{PyError::runtime_error(std::move(runtime).error())};
  auto pending = detail::create_pending_future();
  if (!pending) return Err{std::move(pending).error()};
  Object future = detail::future_of(**pending);
  detail::attach_task(**pending, core::spawn_on(**runtime, detail::drive<T>(*pending, std::move(work))));
  return future;
}

}  // namespace zento::python::bind
