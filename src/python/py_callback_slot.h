// A process-wide holder of at most one Python object (a callback), behind a reader-writer lock,
// with the lane its deliveries go through (callback_delivery.h). The lock is held only to copy or
// replace the reference, never while Python code runs or while the interpreter lock is awaited:
// callers take the interpreter lock first.
#pragma once

#include "core/callback_lane.h"
#include "python/bind/object.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace zento::python {

class PyCallbackSlot {
 public:
  // Stores `callable`; None or an empty object empties the slot. The previous object is released
  // after the lock is let go. The interpreter lock is held.
  void set(bind::Object callable) {
    if (callable.get() == Py_None) callable.reset();
    store(std::move(callable));
  }

  // Stores `callable` as it is, None included: a stored None fails at each delivery like any
  // other object that cannot be called. The previous object is released after the lock is let
  // go. The interpreter lock is held.
  void store(bind::Object callable) {
    {
      std::unique_lock lock(mutex_);
      std::swap(callable_, callable);
    }
  }

  // A new reference to the stored object, or an empty one. The interpreter lock is held.
  bind::Object get() const {
    std::shared_lock lock(mutex_);
    return callable_.clone();
  }

  // Whether an object is stored; needs no interpreter lock.
  bool is_set() const {
    std::shared_lock lock(mutex_);
    return static_cast<bool>(callable_);
  }

  core::CallbackLane& lane() const { return lane_; }

 private:
  mutable std::shared_mutex mutex_;
  bind::Object callable_;
  mutable core::CallbackLane lane_;
};

}  // namespace zento::python
