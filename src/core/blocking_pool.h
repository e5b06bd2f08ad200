// A growable pool of threads for work that blocks (in practice: calls into Python). Threads are
// started on demand up to a maximum and leave after staying idle for the keep-alive time.
#pragma once

#include "core/result.h"
#include "core/unique_function.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace zento::core {

class BlockingPool {
 public:
  // `on_thread_start` runs first on every new pool thread (the runtime marks the thread as its own).
  BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive,
               std::function<void()> on_thread_start);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job` for a pool thread, starting one when none is idle. Fails, dropping the job, when
  // no thread runs and none can be started (the process is out of threads or of memory for their
  // stacks): nothing would ever run it. With threads running, the job waits for one of them.
  Result<void, std::string> submit(UniqueFunction<void()> job);

  std::size_t thread_count() const;

 private:
  void worker_loop();

  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  const std::function<void()> on_thread_start_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<UniqueFunction<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

}  // namespace zento::core
