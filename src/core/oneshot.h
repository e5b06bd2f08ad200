// One-shot channel: a single value from one sender to one receiver. The receiver learns when the
// sender was dropped without sending.
#pragma once

#include "core/result.h"
#include "core/task.h"
#include "core/wait_set.h"

#include <memory>
#include <optional>

namespace zento::core {

struct OneshotClosed {};

namespace detail {
template <class T>
struct OneshotState : WaitableState {
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class OneshotSender {
  using State = detail::OneshotState<T>;

 public:
  explicit OneshotSender(std::shared_ptr<State> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) = delete;
  ~OneshotSender() { finish(std::nullopt); }

  // Delivers the value; fails, giving it back, when the receiver is gone.
  Result<void, T> send(T value) {
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->receiver_alive) return Err{std::move(value)};
    }
    finish(std::move(value));
    return {};
  }

  bool is_closed() const {
    std::lock_guard lock(s_->mutex);
    return !s_->receiver_alive;
  }

 private:
  void finish(std::optional<T> value) {
    if (!s_) return;
    std::vector<std::unique_ptr<detail::Waiter>> woken;
    {
      std::lock_guard lock(s_->mutex);
      if (value) s_->value = std::move(value);
      s_->sender_alive = false;
      woken = s_->waiters.take_all();
    }
    detail::WaitableState::wake(std::move(woken));
    s_.reset();
  }

  std::shared_ptr<State> s_;
};

template <class T>
class OneshotReceiver {
  using State = detail::OneshotState<T>;

 public:
  explicit OneshotReceiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) = delete;
  ~OneshotReceiver() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver_alive = false;
  }

  // The value, once sent; Closed when the sender was dropped without sending.
  Task<Result<T, OneshotClosed>> recv() {
    auto s = s_;
    co_await detail::wait_until(s, [s] { return !s->sender_alive; });
    std::lock_guard lock(s->mutex);
    if (!s->value) co_return Err{OneshotClosed{}};
    T v = std::move(*s->value);
    s->value.reset();
    co_return v;
  }

  // Empty optional while nothing has been sent and the sender lives.
  std::optional<Result<T, OneshotClosed>> try_recv() {
    std::lock_guard lock(s_->mutex);
    if (s_->sender_alive) return std::nullopt;
    if (!s_->value) return Result<T, OneshotClosed>(Err{OneshotClosed{}});
    T v = std::move(*s_->value);
    s_->value.reset();
    return Result<T, OneshotClosed>(std::move(v));
  }

 private:
  std::shared_ptr<State> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot_channel() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace zento::core
