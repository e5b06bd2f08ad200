/*
 * Reports whether this is a forked child that lost its runtimes, and turns that into the error
 * that refusing calls return.
 */
#include "python/bind/fork_guard.h"

#include "core/runtime.h"

namespace zento::python::bind {

bool in_forked_child() { return core::runtimes_lost_to_fork().has_value(); }

PyResult<void> refuse_in_forked_child() {
  if (auto lost = core::runtimes_lost_to_fork()) return Err{PyError::runtime_error(std::move(*lost))};
  return {};
}

}  // namespace zento::python::bind
