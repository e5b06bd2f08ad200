// A process-wide holder of at most one Python object (a callback), behind a reader-writer lock,
// with the lane its deliveries go through (callback_delivery.h). The lock is held only to copy or
// replace the reference (and for a setter to fill its hook), never while Python code runs: callers
// take the interpreter lock first, and let it go while they wait for a contended lock.
//
// Every slot binds a delivery to its callable the same way. A delivery calls whichever callable
// the slot holds at its turn, so when a setter has returned the callable it replaced is never
// called again, and what was raised for it goes to its successor. A delivery also names the
// generation it was raised in and is dropped once that generation has ended. A generation is a
// stretch in which the slot holds a callable, or one in which it is empty: emptying the slot,
// filling it again and a retirement (a new scan that reports everything afresh) open a new one, so
// nothing raised before a clear or a stop reaches any callable, nor does what was raised while the
// slot was empty.
#pragma once

#include "core/callback_lane.h"
#include "core/mutex.h"
#include "python/bind/object.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace zento::python {

class PyCallbackSlot {
 public:
  using Generation = std::uint64_t;

  // `lane` carries the deliveries; it lives for the process, and two slots whose events must keep
  // their order between them share one.
  explicit PyCallbackSlot(core::CallbackLane& lane) : lane_(lane) {}

  // Stores `callable`; an empty object empties the slot. Returns the generation the events raised
  // for it belong to: a callable that replaces another keeps the generation. The previous object
  // is released after the lock is let go. The interpreter lock is held.
  Generation set(bind::Object callable) { return set(std::move(callable), [](Generation, bool) {}); }

  // As set(), and `install(generation, stored)` runs before the lock is let go, with whether a
  // callable is now stored. No other setter comes in between, although this thread lets the
  // interpreter lock go while it waits for a contended lock, and the release of the previous
  // object can run Python code.
  template <class Install>
  Generation set(bind::Object callable, Install&& install) {
    Generation current;
    {
      std::unique_lock lock(mutex_);
      if (!callable || !callable_) ++generation_;
      std::swap(callable_, callable);
      current = generation_;
      install(current, static_cast<bool>(callable_));
    }
    return current;
  }

  // Ends the current generation and keeps the callable: nothing raised so far reaches it. Returns
  // the generation that follows.
  Generation retire() {
    std::unique_lock lock(mutex_);
    return ++generation_;
  }

  // A new reference to the stored object while `raised_in` is the current generation, else an
  // empty one. The interpreter lock is held.
  bind::Object get(Generation raised_in) const {
    std::shared_lock lock(mutex_);
    return raised_in == generation_ ? callable_.clone() : bind::Object();
  }

  core::CallbackLane& lane() const { return lane_; }

 private:
  mutable core::SharedMutex mutex_{"Python callback slot"};
  bind::Object callable_;
  Generation generation_ = 0;
  core::CallbackLane& lane_;
};

}  // namespace zento::python
