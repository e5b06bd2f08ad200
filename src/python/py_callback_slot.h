// A process-wide holder of at most one Python object (a callback), behind a reader-writer lock,
// with the lane its deliveries go through (callback_delivery.h). The lock is held only to copy or
// replace the reference, never while Python code runs or while the interpreter lock is awaited:
// callers take the interpreter lock first.
//
// A delivery calls whichever callable the slot holds at its turn, so when a setter has returned
// the callable it replaced is never called again, and what was raised for it goes to its
// successor. A delivery also names the generation it was raised in and is dropped once that
// generation has ended. A generation is a stretch in which the slot holds a callable, or one in
// which it is empty: emptying the slot, filling it again and a retirement (the end of what raised
// the events) open a new one, so nothing raised before a clear or a stop reaches any callable,
// nor does what was raised while the slot was empty.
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

  // Stores `callable`; None or an empty object empties the slot. The previous object is released
  // after the lock is let go. The interpreter lock is held.
  void set(bind::Object callable) {
    if (callable.get() == Py_None) callable.reset();
    store(std::move(callable));
  }

  // Stores `callable` as it is, None included: a stored None fails at each delivery like any
  // other object that cannot be called. A callable that replaces another keeps the generation.
  // The previous object is released after the lock is let go. The interpreter lock is held.
  void store(bind::Object callable) {
    {
      std::unique_lock lock(mutex_);
      if (!callable || !callable_) ++generation_;
      std::swap(callable_, callable);
    }
  }

  // Ends the current generation and keeps the callable: nothing raised so far reaches it, and
  // nothing raised later either, until a setter stores a callable again.
  void retire() {
    std::unique_lock lock(mutex_);
    ++generation_;
  }

  Generation generation() const {
    std::shared_lock lock(mutex_);
    return generation_;
  }

  // A new reference to the stored object while `raised_in` is the current generation, else an
  // empty one. The interpreter lock is held.
  bind::Object get(Generation raised_in) const {
    std::shared_lock lock(mutex_);
    return raised_in == generation_ ? callable_.clone() : bind::Object();
  }

  // Whether an object is stored; needs no interpreter lock.
  bool is_set() const {
    std::shared_lock lock(mutex_);
    return static_cast<bool>(callable_);
  }

  core::CallbackLane& lane() const { return lane_; }

 private:
  mutable core::SharedMutex mutex_{"Python callback slot"};
  bind::Object callable_;
  Generation generation_ = 0;
  mutable core::CallbackLane lane_;
};

}  // namespace zento::python
