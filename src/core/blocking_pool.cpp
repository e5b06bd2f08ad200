#include "core/blocking_pool.h"

#include "core/runtime.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

namespace zento::core {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive,
                           std::function<void()> on_thread_start)
    : max_threads_(max_threads), keep_alive_(keep_alive), on_thread_start_(std::move(on_thread_start)) {}

Result<void, std::string> BlockingPool::submit(UniqueFunction<void()> job) {
  if (auto lost = runtimes_lost_to_fork()) return Err{std::move(*lost)};  // the threads counted are the parent's
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  // Start a thread when no idle thread is free for the queued jobs; at the maximum, jobs wait.
  if (idle_ >= jobs_.size()) {
    lock.unlock();
    cv_.notify_one();
    return {};
  }
  if (threads_ < max_threads_) {
    // Started under the lock, so that a failure knows whether any thread is left to take the job;
    // the new thread waits for the lock before it looks for work.
    try {
      std::thread([this] { worker_loop(); }).detach();
      ++threads_;
    } catch (const std::system_error& e) {
      if (threads_ == 0) {
        UniqueFunction<void()> dropped = std::move(jobs_.back());
        jobs_.pop_back();
        lock.unlock();  // what the job holds is released without the lock
        return Err{fmt::format("Cannot start a thread of the blocking pool: {} (the process is out of threads or of "
                               "memory for their stacks)",
                               e.code().message())};
      }
    }
  }
  return {};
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
