// The runtime of the device connections' background tasks: every TCP client's reader and parse
// task, and what the parse path starts (the EEG callback worker, the dispatchers' workers).
#pragma once

#include "core/lazy.h"
#include "core/runtime.h"

namespace zento::link {

// One worker thread: a chunk then goes from the socket through the parser and the pipeline
// without a hand-off between threads. On a runtime with a thread per core every step of that
// road (read completion, deadline timer, chunk broadcast, parse) wakes another thread, which
// costs several times the parsing itself. The blocking pool (Python callbacks) is unchanged.
extern const core::Lazy<core::Runtime> LINK_RUNTIME;

}  // namespace zento::link
