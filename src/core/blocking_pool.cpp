#include "core/blocking_pool.h"

#include <thread>

namespace zento::core {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive,
                           std::function<void()> on_thread_start)
    : max_threads_(max_threads), keep_alive_(keep_alive), on_thread_start_(std::move(on_thread_start)) {}

void BlockingPool::submit(UniqueFunction<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  // Start a thread when no idle thread is free for the queued jobs; at the maximum, jobs wait.
  if (idle_ >= jobs_.size()) {
    lock.unlock();
    cv_.notify_one();
    return;
  }
  if (threads_ < max_threads_) {
    ++threads_;
    lock.unlock();
    std::thread([this] { worker_loop(); }).detach();
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BlockingPool::worker_loop() {
  on_thread_start_();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      ++idle_;
      bool woke = cv_.wait_for(lock, keep_alive_, [this] { return !jobs_.empty(); });
      --idle_;
      if (!woke) {
        --threads_;
        return;
      }
    }
    UniqueFunction<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = {};  // release what the job captured before taking the lock again
    lock.lock();
  }
}

}  // namespace zento::core
