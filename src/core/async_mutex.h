// Fair asynchronous mutex around a value: lockers are served in arrival order, and the lock is
// handed directly to the next waiter on unlock. A guard may be held across co_await.
#pragma once

#include "core/task.h"
#include "core/wait_set.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace zento::core {

namespace detail {
template <class T>
struct MutexState : WaitableState {
  template <class... A>
  explicit MutexState(A&&... a) : value(std::forward<A>(a)...) {}
  T value;
  bool locked = false;
};
}  // namespace detail

template <class T>
class AsyncMutex {
  using State = detail::MutexState<T>;

 public:
  class Guard {
   public:
    explicit Guard(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Guard() { unlock(); }

    T& operator*() const { return s_->value; }
    T* operator->() const { return &s_->value; }

   private:
    void unlock() {
      if (!s_) return;
      std::unique_ptr<detail::Waiter> next;
      {
        std::lock_guard lock(s_->mutex);
        next = s_->waiters.pop_front();
        if (!next) s_->locked = false;  // otherwise ownership passes to `next`
      }
      if (next) next->complete({});
      s_.reset();
    }

    std::shared_ptr<State> s_;
  };

  // Copies share the one lock and value.
  template <class... A>
    requires std::is_constructible_v<T, A&&...> && (!(std::is_same_v<std::decay_t<A>, AsyncMutex> || ...))
  explicit AsyncMutex(A&&... a) : s_(std::make_shared<State>(std::forward<A>(a)...)) {}

  // Waits for the lock; a waiter that is aborted leaves the queue without taking it.
  Task<Guard> lock() const {
    auto s = s_;
    co_await detail::wait_until(s, [s] {
      if (s->locked) return false;
      s->locked = true;
      return true;
    });
    co_return Guard(s);
  }

  std::optional<Guard> try_lock() const {
    std::lock_guard lock(s_->mutex);
    if (s_->locked) return std::nullopt;
    s_->locked = true;
    return Guard(s_);
  }

  // How many lockers wait for the lock: how a test learns that a call has queued behind a holder.
  std::size_t waiting() const {
    std::lock_guard lock(s_->mutex);
    return s_->waiters.size();
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace zento::core
