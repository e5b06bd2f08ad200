// The sending side of a multi-sender channel: copies count as senders, and the last one to go
// wakes every waiter, which then finds the channel closed.
#pragma once

#include "core/wait_set.h"

#include <memory>
#include <utility>

namespace zento::core::detail {

// State: a WaitableState with a `std::size_t senders` field.
template <class State>
class SenderHandle {
 public:
  explicit SenderHandle(std::shared_ptr<State> s) : s_(std::move(s)) { add(); }
  SenderHandle(const SenderHandle& o) : s_(o.s_) { add(); }
  SenderHandle(SenderHandle&& o) noexcept : s_(std::move(o.s_)) {}
  SenderHandle& operator=(SenderHandle o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~SenderHandle() { drop(); }

 protected:
  State& state() const { return *s_; }
  const std::shared_ptr<State>& shared_state() const { return s_; }

 private:
  void add() {
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  void drop() {
    if (!s_) return;
    std::vector<std::unique_ptr<Waiter>> woken;
    {
      std::lock_guard lock(s_->mutex);
      if (--s_->senders == 0) woken = s_->waiters.take_all();
    }
    WaitableState::wake(std::move(woken));
    s_.reset();
  }

  std::shared_ptr<State> s_;
};

}  // namespace zento::core::detail
