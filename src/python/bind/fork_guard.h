// The module in a child forked after its runtimes had started (core::runtimes_lost_to_fork). The
// child has none of the parent's threads, but holds copies of the locks they may have held at the
// fork and of the work they would have done. So a call that reaches the module's process-wide
// state (buffers, filter banks, settings, callback slots, links, scans, recording, runtimes)
// refuses there with the fork error, rather than wait for a lock that no thread will release. A
// call that computes on its arguments and its own instance alone works. Likewise an instance's
// native value is destroyed there only if its destructor touches nothing else (class.h).
#pragma once

#include "python/bind/error.h"

namespace zento::python::bind {

enum class InForkedChild : bool {
  Refuses,  // reaches the module's process-wide state
  Works,    // its arguments and its own instance are all it uses
};

// True in a child forked after the runtimes had started.
bool in_forked_child();

// The fork error, as the RuntimeError that every refusing call raises; nothing outside such a child.
PyResult<void> refuse_in_forked_child();

}  // namespace zento::python::bind
