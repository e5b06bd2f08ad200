// The outcome of an awaitable kept for its loop's own thread, once no thread of the module may take
// the interpreter lock (late_delivery.h): the thread that has the outcome keeps it here and
// signals an eventfd that the loop watches. An outcome kept before the loop watches waits here,
// and the first watch signals it at once.
#pragma once

#include "core/mutex.h"
#include "core/unique_function.h"
#include "python/bind/error.h"
#include "python/bind/object.h"

#include <optional>

namespace zento::python::bind::detail {

// Makes the future's outcome; runs with the interpreter lock.
using MakeOutcome = core::UniqueFunction<PyResult<Object>()>;

class LateOutcome {
 public:
  LateOutcome() = default;
  LateOutcome(const LateOutcome&) = delete;
  LateOutcome& operator=(const LateOutcome&) = delete;
  ~LateOutcome();

  // On a thread without the interpreter lock: keeps the outcome and wakes the loop if it watches.
  void keep(MakeOutcome make);
  // The eventfd for the loop to watch (the same one on every call), signalled already when an
  // outcome is kept; -1 when none can be opened.
  int watch();
  // The loop stops watching: the eventfd that it watched, or -1. The caller removes it from the
  // loop and closes it; nothing signals it any more.
  int unwatch();
  // The outcome kept, once.
  std::optional<MakeOutcome> take();

 private:
  void signal_locked();

  mutable core::Mutex mutex_{"asyncio late outcome"};
  std::optional<MakeOutcome> kept_;
  int wake_fd_ = -1;
};

}  // namespace zento::python::bind::detail
