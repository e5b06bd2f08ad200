// The suspension point shared by every async primitive of the kit: a coroutine waits until a
// condition over the primitive's state holds, and the primitive wakes waiters when that state
// changes. Waiters are woken in FIFO order, and a waiting task that is aborted leaves the queue
// at once (its wait completes with operation_aborted).
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace zento::core::detail {

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Schedules the waiting handler on its own executor with the given outcome.
  virtual void complete(std::error_code ec) = 0;
};

// The waiters of one primitive; guarded by the primitive's mutex (WaitableState::mutex).
class WaitSet {
 public:
  using Id = std::uint64_t;

  Id add(std::unique_ptr<Waiter> waiter) {
    Id id = next_id_++;
    waiters_.emplace_back(id, std::move(waiter));
    return id;
  }
  std::unique_ptr<Waiter> remove(Id id) {
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->first == id) {
        auto w = std::move(it->second);
        waiters_.erase(it);
        return w;
      }
    }
    return nullptr;
  }
  std::unique_ptr<Waiter> pop_front() {
    if (waiters_.empty()) return nullptr;
    auto w = std::move(waiters_.front().second);
    waiters_.pop_front();
    return w;
  }
  std::vector<std::unique_ptr<Waiter>> take_all() {
    std::vector<std::unique_ptr<Waiter>> all;
    if (waiters_.empty()) return all;  // the common case of a send: no allocation
    all.reserve(waiters_.size());
    for (auto& [id, w] : waiters_) all.push_back(std::move(w));
    waiters_.clear();
    return all;
  }
  bool empty() const { return waiters_.empty(); }
  std::size_t size() const { return waiters_.size(); }

 private:
  Id next_id_ = 1;
  std::deque<std::pair<Id, std::unique_ptr<Waiter>>> waiters_;
};

// Base of every primitive's shared state.
struct WaitableState {
  std::mutex mutex;
  WaitSet waiters;

  // Wakes every waiter (call without holding `mutex`, with the waiters taken under it).
  static void wake(std::vector<std::unique_ptr<Waiter>> woken) {
    for (auto& w : woken) w->complete({});
  }
};

template <class Handler>
class WaiterImpl final : public Waiter {
 public:
  explicit WaiterImpl(Handler&& h) : handler_(std::move(h)) {}

  // The runtimes' io_contexts never run out of work, so no work guard is needed here.
  void complete(std::error_code ec) override {
    auto ex = asio::get_associated_executor(handler_);
    // Invoking the handler clears the task's cancellation slot, and with it our CancelWait.
    asio::post(ex, [h = std::move(handler_), ec]() mutable { std::move(h)(ec); });
  }

 private:
  Handler handler_;
};

// Installed in the waiting task's cancellation slot: takes the waiter out of the queue, if a wake
// has not taken it already, and completes it with operation_aborted.
struct CancelWait {
  std::shared_ptr<WaitableState> state;
  WaitSet::Id id;

  void operator()(asio::cancellation_type type) {
    if (type == asio::cancellation_type::none) return;
    std::unique_ptr<Waiter> w;
    {
      std::lock_guard lock(state->mutex);
      w = state->waiters.remove(id);
    }
    if (w) w->complete(asio::error::operation_aborted);
  }
};

template <class Ready>
struct InitiateWait {
  std::shared_ptr<WaitableState> state;
  Ready ready;

  template <class Handler>
  void operator()(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(state->mutex);
    if (ready()) {
      lock.unlock();
      WaiterImpl<Handler>(std::move(handler)).complete({});
      return;
    }
    WaitSet::Id id = state->waiters.add(std::make_unique<WaiterImpl<Handler>>(std::move(handler)));
    // Installed under the mutex, so no wake can complete this waiter before its cancellation
    // handler is in place.
    if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{state, id});
  }
};

// Suspends until `ready()` holds. `ready` runs under state->mutex when the wait starts; a waiter
// woken later returns without running it, and the caller re-checks its condition. Throws
// system_error(operation_aborted) when the task is aborted while it waits.
template <class Ready>
asio::awaitable<void> wait_until(std::shared_ptr<WaitableState> state, Ready ready) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      InitiateWait<Ready>{std::move(state), std::move(ready)}, asio::use_awaitable);
}

}  // namespace zento::core::detail
