// The module's own locks. Every process-wide lock of the module is one of these, so that the lock
// rule (lock_rule.h) can see it: each carries a name for the rule's reports, counts itself among
// the locks its thread holds, and, when it is contended, waits as the thread's policy says.
// Both meet the standard's Lockable (and SharedLockable) requirements: std::lock_guard,
// std::unique_lock, std::shared_lock and std::condition_variable_any work with them.
#pragma once

#include "core/lock_rule.h"

#include <mutex>
#include <shared_mutex>

namespace zento::core {

namespace detail {

// The exclusive half, over the native lock `Native`.
template <class Native>
class RuledLock {
 public:
  // `name` says which lock this is in the rule's reports; a string literal.
  explicit constexpr RuledLock(const char* name) : name_(name) {}
  RuledLock(const RuledLock&) = delete;
  RuledLock& operator=(const RuledLock&) = delete;

  void lock() {
    if (!native_.try_lock()) {
      lock_rule::detail::wait_contended({[](void* m) { static_cast<Native*>(m)->lock(); },
                                         [](void* m) { static_cast<Native*>(m)->unlock(); }, &native_});
    }
    lock_rule::detail::acquired(name_);
  }
  bool try_lock() {
    if (!native_.try_lock()) return false;
    lock_rule::detail::acquired(name_);
    return true;
  }
  void unlock() {
    lock_rule::detail::released(name_);
    native_.unlock();
  }

  const char* name() const { return name_; }

 protected:
  const char* name_;
  Native native_;
};

}  // namespace detail

using Mutex = detail::RuledLock<std::mutex>;

// A reader-writer lock: either half counts as a held lock.
class SharedMutex : public detail::RuledLock<std::shared_mutex> {
 public:
  using RuledLock::RuledLock;

  void lock_shared() {
    if (!native_.try_lock_shared()) {
      lock_rule::detail::wait_contended({[](void* m) { static_cast<std::shared_mutex*>(m)->lock_shared(); },
                                         [](void* m) { static_cast<std::shared_mutex*>(m)->unlock_shared(); },
                                         &native_});
    }
    lock_rule::detail::acquired(name_);
  }
  bool try_lock_shared() {
    if (!native_.try_lock_shared()) return false;
    lock_rule::detail::acquired(name_);
    return true;
  }
  void unlock_shared() {
    lock_rule::detail::released(name_);
    native_.unlock_shared();
  }
};

}  // namespace zento::core
