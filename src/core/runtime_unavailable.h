// The failure of a call that needs a runtime which cannot run: none could be started (the process
// is out of threads or of memory for their stacks), or this process was forked from one whose
// runtimes had started; or that needs a thread of its own which could not start. It unwinds to
// the caller's entry, which reports it as an error of the call.
#pragma once

#include <stdexcept>

namespace zento::core {

struct RuntimeUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace zento::core
