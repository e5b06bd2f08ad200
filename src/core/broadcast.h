// Broadcast channel: every receiver sees every value sent after it subscribed, in order. The ring
// keeps the last `capacity` values; a receiver that falls further behind is told how many it
// missed (a lag notice) and goes on from the oldest value kept. The channel closes with its last
// sender; a send while no receiver exists keeps nothing. The ring's slots are allocated as values
// first reach them, so a channel that is rarely or never used costs next to nothing whatever its
// capacity.
#pragma once

#include "core/result.h"
#include "core/sender_handle.h"
#include "core/task.h"
#include "core/wait_set.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace zento::core {

struct BroadcastRecvError {
  enum class Kind { Lagged, Closed, Empty };
  Kind kind;
  std::uint64_t skipped = 0;  // for Lagged: how many values were lost
};

namespace detail {

template <class T>
struct BroadcastState : WaitableState {
  struct Slot {
    std::optional<T> value;
    std::size_t remaining = 0;  // receivers that have yet to read it
  };

  explicit BroadcastState(std::size_t cap) : capacity(cap) {}

  Slot& slot(std::uint64_t seq) { return slots[seq % capacity]; }
  std::uint64_t oldest() const { return next_seq > capacity ? next_seq - capacity : 0; }

  // The slot for the value about to be sent as next_seq. Until the ring wraps for the first
  // time, values fill the slots in order (slots.size() == next_seq), so a missing slot is always
  // the next one.
  Slot& claim_next() {
    if (slots.size() < capacity) {
      if (slots.size() == slots.capacity()) {
        slots.reserve(std::min(capacity, std::max<std::size_t>(kFirstSlots, 2 * slots.size())));
      }
      slots.emplace_back();
    }
    return slot(next_seq++);
  }

  // Forgets a receiver whose next unread value is `cursor`.
  void release_receiver(std::uint64_t cursor) {
    for (std::uint64_t seq = std::max(cursor, oldest()); seq < next_seq; ++seq) {
      Slot& s = slot(seq);
      if (s.remaining > 0 && --s.remaining == 0) s.value.reset();
    }
    --receivers;
  }

  static constexpr std::size_t kFirstSlots = 16;

  const std::size_t capacity;
  std::vector<Slot> slots;  // grows to `capacity`, never shrinks
  std::uint64_t next_seq = 0;
  std::size_t senders = 0;
  std::size_t receivers = 0;
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender : public detail::SenderHandle<detail::BroadcastState<T>> {
  using Handle = detail::SenderHandle<detail::BroadcastState<T>>;

 public:
  using Handle::Handle;

  // Sends to every current receiver; returns how many there are. With none, the value is
  // dropped and 0 is returned.
  std::size_t send(T value) {
    auto& s = this->state();
    std::vector<std::unique_ptr<detail::Waiter>> woken;
    std::size_t n;
    {
      std::lock_guard lock(s.mutex);
      n = s.receivers;
      if (n == 0) return 0;
      auto& slot = s.claim_next();
      slot.value.emplace(std::move(value));
      slot.remaining = n;
      woken = s.waiters.take_all();
    }
    detail::WaitableState::wake(std::move(woken));
    return n;
  }

  BroadcastReceiver<T> subscribe() const;

  std::size_t receiver_count() const {
    std::lock_guard lock(this->state().mutex);
    return this->state().receivers;
  }
};

template <class T>
class BroadcastReceiver {
  using State = detail::BroadcastState<T>;

 public:
  // Joins the channel at its current end: only values sent from now on are received.
  explicit BroadcastReceiver(std::shared_ptr<State> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    ++s_->receivers;
    next_ = s_->next_seq;
  }
  BroadcastReceiver(BroadcastReceiver&& o) noexcept
      : s_(std::move(o.s_)), next_(o.next_), cached_(std::move(o.cached_)) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
      next_ = o.next_;
      cached_ = std::move(o.cached_);
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { drop(); }

  // A new receiver on the same channel, starting at its current end.
  BroadcastReceiver resubscribe() const { return BroadcastReceiver(s_); }

  Result<T, BroadcastRecvError> try_recv() {
    if (auto v = pop_cached()) return std::move(*v);
    std::lock_guard lock(s_->mutex);
    return take_locked();
  }

  // Waits for the next value. Errors: Lagged (then the next call goes on from the oldest value
  // kept) and Closed (every sender is gone and every value was read).
  Task<Result<T, BroadcastRecvError>> recv() {
    for (;;) {
      if (auto v = pop_cached()) co_return std::move(*v);
      {
        std::lock_guard lock(s_->mutex);
        auto r = take_locked();
        if (r.ok() || r.error().kind != BroadcastRecvError::Kind::Empty) co_return r;
      }
      auto s = s_;
      co_await detail::wait_until(s, [s, this] { return next_ < s->next_seq || s->senders == 0; });
    }
  }

 private:
  Result<T, BroadcastRecvError> take_locked() {
    std::uint64_t oldest = s_->oldest();
    if (next_ < oldest) {
      std::uint64_t skipped = oldest - next_;
      next_ = oldest;
      return Err{BroadcastRecvError{BroadcastRecvError::Kind::Lagged, skipped}};
    }
    if (next_ == s_->next_seq) {
      return Err{BroadcastRecvError{s_->senders == 0 ? BroadcastRecvError::Kind::Closed
                                                     : BroadcastRecvError::Kind::Empty}};
    }
    // Take a run of values under one lock: receivers that keep up then rarely contend with the
    // sender for the mutex.
    const std::uint64_t end = std::min(s_->next_seq, next_ + kBatch);
    T first = take_slot_locked(next_++);
    while (next_ < end) cached_.push_back(take_slot_locked(next_++));
    return first;
  }

  T take_slot_locked(std::uint64_t seq) {
    auto& slot = s_->slot(seq);
    if (--slot.remaining == 0) {
      T value = std::move(*slot.value);
      slot.value.reset();
      return value;
    }
    return *slot.value;
  }

  std::optional<T> pop_cached() {
    if (cached_.empty()) return std::nullopt;
    T v = std::move(cached_.front());
    cached_.pop_front();
    return v;
  }

  void drop() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->release_receiver(next_);
  }

  static constexpr std::uint64_t kBatch = 64;

  std::shared_ptr<State> s_;
  std::uint64_t next_ = 0;
  std::deque<T> cached_;  // already taken from the ring, in order
};

template <class T>
BroadcastReceiver<T> BroadcastSender<T>::subscribe() const {
  return BroadcastReceiver<T>(this->shared_state());
}

// A channel keeping the last `capacity` values, with its first sender and receiver.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::BroadcastState<T>>(capacity);
  BroadcastSender<T> tx(s);
  BroadcastReceiver<T> rx(s);
  return {std::move(tx), std::move(rx)};
}

}  // namespace zento::core
