// Watch channel: one sender publishes the latest value with a version; receivers read the current
// value at any time and wait for the next change. Closed when the sender is gone.
#pragma once

#include "core/result.h"
#include "core/task.h"
#include "core/wait_set.h"

#include <cstdint>
#include <memory>

namespace zento::core {

struct WatchClosed {};

namespace detail {
template <class T>
struct WatchState : WaitableState {
  explicit WatchState(T v) : value(std::move(v)) {}
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
};
}  // namespace detail

template <class T>
class WatchReceiver {
  using State = detail::WatchState<T>;

 public:
  explicit WatchReceiver(std::shared_ptr<State> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    seen_ = s_->version;
  }

  // The current value; does not mark it seen.
  T borrow() const {
    std::lock_guard lock(s_->mutex);
    return s_->value;
  }

  // The current value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(s_->mutex);
    seen_ = s_->version;
    return s_->value;
  }

  // Waits until a value newer than the last one seen is published and marks it seen; fails once
  // the sender is gone and nothing newer is left.
  Task<Result<void, WatchClosed>> changed() {
    auto s = s_;
    co_await detail::wait_until(s, [s, this] { return s->version != seen_ || !s->sender_alive; });
    std::lock_guard lock(s_->mutex);
    if (s_->version == seen_) co_return Err{WatchClosed{}};
    seen_ = s_->version;
    co_return Result<void, WatchClosed>();
  }

 private:
  std::shared_ptr<State> s_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
  using State = detail::WatchState<T>;

 public:
  explicit WatchSender(T initial) : s_(std::make_shared<State>(std::move(initial))) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  ~WatchSender() { close(); }

  // Publishes a new value (kept even while no receiver exists) and wakes the receivers.
  void send(T value) {
    std::vector<std::unique_ptr<detail::Waiter>> woken;
    {
      std::lock_guard lock(s_->mutex);
      s_->value = std::move(value);
      ++s_->version;
      woken = s_->waiters.take_all();
    }
    detail::WaitableState::wake(std::move(woken));
  }

  T borrow() const {
    std::lock_guard lock(s_->mutex);
    return s_->value;
  }

  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(s_); }

 private:
  void close() {
    if (!s_) return;
    std::vector<std::unique_ptr<detail::Waiter>> woken;
    {
      std::lock_guard lock(s_->mutex);
      s_->sender_alive = false;
      woken = s_->waiters.take_all();
    }
    detail::WaitableState::wake(std::move(woken));
    s_.reset();
  }

  std::shared_ptr<State> s_;
};

}  // namespace zento::core
