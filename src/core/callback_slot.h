// A process-wide holder of at most one callable behind a reader-writer lock. The lock is held only
// to read or replace the callable, never while it runs, so a callable may replace its own slot.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace zento::core {

template <class Sig>
class CallbackSlot {
 public:
  using Fn = std::function<Sig>;

  // Replaces the callable; an empty function empties the slot. The previous callable is released
  // once no running call holds it.
  void set(Fn fn) {
    std::shared_ptr<const Fn> next = fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
    std::unique_lock lock(mutex_);
    fn_.swap(next);
  }
  void clear() { set(Fn{}); }

  // A shared reference to the current callable (null when empty).
  std::shared_ptr<const Fn> get() const {
    std::shared_lock lock(mutex_);
    return fn_;
  }

  bool is_set() const {
    std::shared_lock lock(mutex_);
    return fn_ != nullptr;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const Fn> fn_;
};

}  // namespace zento::core
