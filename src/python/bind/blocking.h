// Blocking calls: the body drives its work to completion on the calling thread with block_on, and
// releases the interpreter lock while it waits, so that work which needs the lock can progress.
// A failure of block_on itself (on a thread that drives a runtime) is a panic.
#pragma once

#include "core/task.h"
#include "python/bind/gil.h"
#include "python/bind/panic.h"

#include <optional>

namespace zento::python::bind {

template <class R>
R block_on(core::Task<R> work) {
  std::optional<Result<R, core::JoinError>> outcome;
  {
    AllowThreads released;
    outcome.emplace(core::block_on(std::move(work)));
  }
  if (!*outcome) throw Panic(outcome->error().message);
  if constexpr (!std::is_void_v<R>) return std::move(**outcome);
}

}  // namespace zento::python::bind
