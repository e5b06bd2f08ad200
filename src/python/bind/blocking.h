// Blocking calls: the body drives its work to completion on the calling thread with block_on, and
// releases the interpreter lock while it waits, so that work which needs the lock can progress.
// The wait obeys Ctrl-C: every kSignalCheckInterval the thread takes the lock for a moment and
// runs Python's signal handlers; when one raises (KeyboardInterrupt), the work is aborted (it
// stops at its next suspension point and is not waited for) and that exception is the call's
// error. A failure of block_on itself (on a thread that drives a runtime) is a panic.
#pragma once

#include "core/task.h"
#include "python/bind/error.h"
#include "python/bind/gil.h"
#include "python/bind/panic.h"

#include <chrono>
#include <optional>

namespace zento::python::bind {

inline constexpr std::chrono::milliseconds kSignalCheckInterval{50};

namespace detail {
// Takes the interpreter lock for a moment and runs the signal handlers: the exception one raised.
std::optional<PyError> raised_by_signal_handler();
}  // namespace detail

template <class R>
PyResult<R> block_on(core::Task<R> work) {
  std::optional<PyError> interruption;
  std::optional<Result<R, core::JoinError>> outcome;
  {
    AllowThreads released;
    outcome.emplace(core::block_on(std::move(work), kSignalCheckInterval, [&] {
      interruption = detail::raised_by_signal_handler();
      return interruption.has_value();
    }));
  }
  if (interruption) return Err{std::move(*interruption)};
  if (!*outcome) throw Panic(outcome->error().message);
  if constexpr (std::is_void_v<R>) return {};
  else return std::move(**outcome);
}

}  // namespace zento::python::bind
