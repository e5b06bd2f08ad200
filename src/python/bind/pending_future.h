// One awaitable call between its future and its work, as the asyncio bridge (asyncio_bridge.h)
// and the late delivery after the exit hook (late_delivery.h) share it.
#pragma once

#include "core/mutex.h"
#include "core/task.h"
#include "python/bind/late_outcome.h"

#include <memory>
#include <mutex>

namespace zento::python::bind::detail {

// Aborts the work once the future is cancelled; shared by the future's done-callback and the call.
class Cancellation {
 public:
  void attach(core::JoinHandle<void> task) {
    std::lock_guard lock(mutex_);
    task_ = std::move(task);
    if (cancelled_) task_.abort();
  }
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (task_.valid()) task_.abort();
  }
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  mutable core::Mutex mutex_{"asyncio cancellation"};
  core::JoinHandle<void> task_;
  bool cancelled_ = false;
};

// What the future's done-callback shares with the work: the cancellation, and the outcome that
// reaches the loop once no thread of the module may hand it over.
struct FutureLink {
  Cancellation cancellation;
  LateOutcome late;
};

// Lives while the work or a callback on the loop needs it; the exit hook finds every one that
// lives (late_delivery.cpp).
class PendingFuture : public std::enable_shared_from_this<PendingFuture> {
 public:
  PendingFuture(Object loop, Object context, Object future, std::shared_ptr<FutureLink> link);
  ~PendingFuture();
  PendingFuture(const PendingFuture&) = delete;
  PendingFuture& operator=(const PendingFuture&) = delete;

  // Taken with the interpreter lock; empty once the outcome was handed to the loop.
  Object loop;
  Object context;
  Object future;
  const std::shared_ptr<FutureLink> link;
};

bool future_cancelled(PyObject* future);

// With the interpreter lock: schedules the outcome that `make` makes on the future's loop, unless
// the future was cancelled.
void hand_to_loop(PendingFuture& pending, MakeOutcome make);

template <class T>
void release_shared(PyObject* capsule) {
  delete static_cast<std::shared_ptr<T>*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
}

// A callable over `shared` (its `self`, a capsule named `name`), which it keeps alive.
template <class T>
PyResult<Object> callable_over(PyMethodDef& def, const char* name, std::shared_ptr<T> shared) {
  auto* held = new std::shared_ptr<T>(std::move(shared));
  Object capsule = Object::steal(PyCapsule_New(held, name, &release_shared<T>));
  if (!capsule) {
    delete held;
    return Err{PyError::fetch()};
  }
  Object callable = Object::steal(PyCFunction_NewEx(&def, capsule.get(), nullptr));
  if (!callable) return Err{PyError::fetch()};
  return callable;
}

// What the callable's `self` keeps alive; null when it is no such capsule.
template <class T>
std::shared_ptr<T>* shared_of(PyObject* capsule, const char* name) {
  return static_cast<std::shared_ptr<T>*>(PyCapsule_GetPointer(capsule, name));
}

}  // namespace zento::python::bind::detail
