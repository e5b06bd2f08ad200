#include "core/blocking_pool.h"

#include "core/runtime.h"
#include "core/thread_start.h"

#include <fmt/format.h>
#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace zento::core {

struct BlockingPool::IdleThread {
  IdleThread() { ::sem_init(&wake, 0, 0); }
  ~IdleThread() { ::sem_destroy(&wake); }
  IdleThread(const IdleThread&) = delete;
  IdleThread& operator=(const IdleThread&) = delete;

  // Waits for a post for at most `timeout`; false when none came.
  bool wait(std::chrono::milliseconds timeout) {
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    deadline.tv_sec += static_cast<std::time_t>(seconds.count());
    deadline.tv_nsec += static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count());
    if (deadline.tv_nsec >= 1'000'000'000) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1'000'000'000;
    }
    for (;;) {
      if (::sem_clockwait(&wake, CLOCK_MONOTONIC, &deadline) == 0) return true;
      if (errno != EINTR) return false;
    }
  }
  // Takes a post that is sure to come.
  void take() {
    while (::sem_wait(&wake) != 0) {
    }
  }
  void post() { ::sem_post(&wake); }

  sem_t wake;
};

BlockingPool::BlockingPool(std::string owner, std::size_t max_threads, std::chrono::milliseconds keep_alive,
                           std::function<void()> on_thread_start)
    : owner_(std::move(owner)),
      max_threads_(max_threads),
      keep_alive_(keep_alive),
      on_thread_start_(std::move(on_thread_start)) {}

Result<void, std::string> BlockingPool::hand_over(UniqueFunction<void()> job, bool may_wait_for_busy_thread) {
  if (auto lost = runtimes_lost_to_fork()) return Err{std::move(*lost)};  // the threads counted are the parent's
  std::unique_lock lock(mutex_);
  // A job that waits for no busy thread goes before those that do (queued while no thread could
  // start), so that the thread woken or started for it takes it.
  if (may_wait_for_busy_thread) {
    jobs_.push_back(std::move(job));
  } else {
    jobs_.push_front(std::move(job));
  }
  // Hand the job to an idle thread, or start one; at the maximum, jobs wait for a busy one.
  if (!idle_.empty()) {
    IdleThread* idle = idle_.back();
    idle_.pop_back();
    lock.unlock();
    idle->post();  // the thread waits for this post before it may leave
    return {};
  }
  if (threads_ < max_threads_) {
    // Started under the lock, so that a failure knows whether any thread is left to take the job;
    // the new thread waits for the lock before it looks for work.
    auto started = start_thread(owner_, [this] { worker_loop(); });
    if (started) {
      started->detach();
      ++threads_;
      return {};
    }
    if (threads_ > 0 && may_wait_for_busy_thread) return {};
    return drop_new_job(lock, may_wait_for_busy_thread, std::move(started).error());
  }
  if (!may_wait_for_busy_thread) {
    return drop_new_job(lock, false, fmt::format("{} has all its {} threads busy", owner_, max_threads_));
  }
  return {};
}

Result<void, std::string> BlockingPool::drop_new_job(std::unique_lock<std::mutex>& lock, bool queued_last,
                                                     std::string why) {
  UniqueFunction<void()> dropped;
  if (queued_last) {
    dropped = std::move(jobs_.back());
    jobs_.pop_back();
  } else {
    dropped = std::move(jobs_.front());
    jobs_.pop_front();
  }
  lock.unlock();  // what the job holds is released without the lock
  return Err{std::move(why)};
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BlockingPool::set_keep_alive(std::chrono::milliseconds keep_alive) {
  std::vector<IdleThread*> idle;
  {
    std::lock_guard lock(mutex_);
    keep_alive_ = keep_alive;
    idle.swap(idle_);
  }
  // Taken off the list, each waits for this post; woken without a job, it waits again.
  for (IdleThread* thread : idle) thread->post();
}

void BlockingPool::worker_loop() {
  on_thread_start_();
  IdleThread self;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      idle_.push_back(&self);
      const auto keep_alive = keep_alive_;
      lock.unlock();
      const bool posted = self.wait(keep_alive);
      lock.lock();
      if (!posted) {
        const auto listed = std::find(idle_.begin(), idle_.end(), &self);
        if (listed != idle_.end()) {
          idle_.erase(listed);
          --threads_;
          return;
        }
        // A submitter took this thread off the list as the wait timed out: its post is coming.
        lock.unlock();
        self.take();
        lock.lock();
      }
      if (jobs_.empty()) continue;  // a busy thread took the job first
    }
    UniqueFunction<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = {};  // release what the job captured before taking the lock again
    if (runtimes_lost_to_fork()) return;  // a forked child's only thread ends, as a Python thread would
    lock.lock();
  }
}

}  // namespace zento::core
