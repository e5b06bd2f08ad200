// The bridge from the logging facade to Python's `logging`. A record made on a thread that holds
// the interpreter lock and no module lock goes straight to Python, after the records queued
// before it; any other record is queued (bounded; when full it is dropped and counted) and one
// forwarding thread, started on first need, hands the queue to Python. So no thread that logs
// ever waits for the interpreter lock, and no Python code runs while a module lock is held
// (Python may hand the interpreter lock to a thread that wants that module lock).
//
// Whether a record is enabled is answered from a cache of each target's Python logger level,
// refreshed whenever Python's logging changes a level: a record below its logger's level is
// neither formatted nor queued.
#pragma once

#include "python/bind/error.h"

#include <string>

namespace zento::python::bind {

// Imports `logging` and installs the bridge as the process's logger, at most Debug verbose.
// Fails with the text to raise as a panic: "Failed to initialize python logging: ...".
Result<void, std::string> install_log_bridge();

// Delivers the queued records on this thread, which holds the interpreter lock (at exit).
void flush_log_records();

}  // namespace zento::python::bind
