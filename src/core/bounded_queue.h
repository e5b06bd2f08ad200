// Bounded multi-producer queue with one receiver. A non-blocking send tells a full queue from a
// closed one (receiver gone) and gives the value back either way.
#pragma once

#include "core/result.h"
#include "core/sender_handle.h"
#include "core/task.h"
#include "core/wait_set.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

namespace zento::core {

template <class T>
struct TrySendError {
  enum class Kind { Full, Closed };
  Kind kind;
  T value;
};

namespace detail {
template <class T>
struct QueueState : WaitableState {
  explicit QueueState(std::size_t cap) : capacity(cap) {}
  const std::size_t capacity;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::size_t wake_at = 1;  // the receiver waits for this many items
};
}  // namespace detail

template <class T>
class QueueSender : public detail::SenderHandle<detail::QueueState<T>> {
  using Handle = detail::SenderHandle<detail::QueueState<T>>;

 public:
  using Handle::Handle;

  Result<void, TrySendError<T>> try_send(T value) {
    auto& s = this->state();
    std::unique_ptr<detail::Waiter> woken;
    {
      std::lock_guard lock(s.mutex);
      if (!s.receiver_alive) return Err{TrySendError<T>{TrySendError<T>::Kind::Closed, std::move(value)}};
      if (s.items.size() >= s.capacity) return Err{TrySendError<T>{TrySendError<T>::Kind::Full, std::move(value)}};
      s.items.push_back(std::move(value));
      if (s.items.size() >= s.wake_at) woken = s.waiters.pop_front();
    }
    if (woken) woken->complete({});
    return {};
  }

  bool is_closed() const {
    std::lock_guard lock(this->state().mutex);
    return !this->state().receiver_alive;
  }

  // How many more items fit now; only grows until this side sends again, if it is the only sender.
  std::size_t room() const {
    std::lock_guard lock(this->state().mutex);
    return this->state().capacity - this->state().items.size();
  }
};

template <class T>
class QueueReceiver {
  using State = detail::QueueState<T>;

 public:
  explicit QueueReceiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&&) = delete;
  QueueReceiver(const QueueReceiver&) = delete;
  ~QueueReceiver() {
    if (!s_) return;
    std::deque<T> dropped;
    std::lock_guard lock(s_->mutex);
    s_->receiver_alive = false;
    dropped.swap(s_->items);
  }

  // The next item once `count` items are queued, or at once when every sender is gone; empty once
  // every sender is gone and the queue is drained. A receiver that handles items in groups is woken
  // once a group rather than once an item.
  Task<std::optional<T>> recv(std::size_t count = 1) {
    auto s = s_;
    const std::size_t wanted = std::clamp<std::size_t>(count, 1, s->capacity);
    const auto ready = [s, wanted] { return s->items.size() >= wanted || s->senders == 0; };
    for (;;) {
      co_await detail::wait_until(s, [s, wanted, ready] {
        s->wake_at = wanted;
        return ready();
      });
      std::lock_guard lock(s->mutex);
      if (!ready()) continue;  // only a sender's wake or the end wakes it; look again all the same
      s->wake_at = 1;
      co_return take_locked();
    }
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(s_->mutex);
    return take_locked();
  }

  std::size_t size() const {
    std::lock_guard lock(s_->mutex);
    return s_->items.size();
  }

 private:
  std::optional<T> take_locked() {
    if (s_->items.empty()) return std::nullopt;
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    return v;
  }

  std::shared_ptr<State> s_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> bounded_queue(std::size_t capacity) {
  auto s = std::make_shared<detail::QueueState<T>>(capacity);
  return {QueueSender<T>(s), QueueReceiver<T>(s)};
}

}  // namespace zento::core
