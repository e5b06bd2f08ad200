// Hook: how a synchronous event travels upward. The code that raises the event owns the hook; a
// higher layer installs at most one callable in it. The callable is copied out under the hook's
// lock and called after the lock is released, so a callable may replace or empty its own hook,
// and whoever holds another lock while it waits for this one never waits for a running callable.
#pragma once

#include "core/mutex.h"

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace zento::core {

template <class Sig>
class Hook;

template <class... Args>
class Hook<void(Args...)> {
 public:
  using Fn = std::function<void(Args...)>;

  // Installs `fn`; an empty function empties the hook. A call already running finishes with the
  // previous callable, which is released after it returns.
  void set(Fn fn) {
    std::shared_ptr<const Fn> next = fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
    {
      std::unique_lock lock(mutex_);
      fn_.swap(next);
    }
  }
  void clear() { set(Fn{}); }

  bool is_set() const {
    std::shared_lock lock(mutex_);
    return fn_ != nullptr;
  }

  // Calls the installed callable on this thread; returns whether one was installed.
  template <class... A>
  bool operator()(A&&... args) const {
    std::shared_ptr<const Fn> fn;
    {
      std::shared_lock lock(mutex_);
      fn = fn_;
    }
    if (!fn) return false;
    (*fn)(std::forward<A>(args)...);
    return true;
  }

 private:
  mutable core::SharedMutex mutex_{"hook"};
  std::shared_ptr<const Fn> fn_;
};

}  // namespace zento::core
