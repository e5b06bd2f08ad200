// A growable pool of threads for work that blocks (in practice: calls into Python). Threads are
// started on demand up to a maximum and leave after staying idle for the keep-alive time. An idle
// thread sleeps on a semaphore of its own, which a job's submitter posts after handing it the job:
// a hand-off costs the submitter one wake and the thread one wait, where a condition variable
// would also make the woken thread wake the submitter's mutex on its way out.
#pragma once

#include "core/result.h"
#include "core/unique_function.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zento::core {

class BlockingPool {
 public:
  // `owner` names the pool in the failure to start a thread ("the zento-global runtime's blocking
  // pool"); `on_thread_start` runs first on every new pool thread (the runtime marks the thread as
  // its own).
  BlockingPool(std::string owner, std::size_t max_threads, std::chrono::milliseconds keep_alive,
               std::function<void()> on_thread_start);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job` for a pool thread, starting one when none is idle. Fails, dropping the job, when
  // no thread runs and none can be started (the process is out of threads or of memory for their
  // stacks): nothing would ever run it. With threads running, the job waits for one of them.
  Result<void, std::string> submit(UniqueFunction<void()> job) { return hand_over(std::move(job), true); }

  // As submit, but the job waits for no busy thread: it fails, dropping the job, unless an idle
  // thread takes it or a new one is started for it. The caller keeps what the job would have run
  // and tries again later, so its work never waits behind another caller's job.
  Result<void, std::string> submit_to_free_thread(UniqueFunction<void()> job) {
    return hand_over(std::move(job), false);
  }

  std::size_t thread_count() const;

  // How long an idle thread stays, for the waits that begin from now: the idle threads wait again
  // with it (with zero, they leave at once). Tests shorten or lengthen it.
  void set_keep_alive(std::chrono::milliseconds keep_alive);

 private:
  struct IdleThread;

  Result<void, std::string> hand_over(UniqueFunction<void()> job, bool may_wait_for_busy_thread);
  // Takes back the job hand_over just queued (last, or first when it waits for no busy thread).
  Result<void, std::string> drop_new_job(std::unique_lock<std::mutex>& lock, bool queued_last, std::string why);
  void worker_loop();

  const std::string owner_;
  const std::size_t max_threads_;
  std::chrono::milliseconds keep_alive_;  // guarded by mutex_
  const std::function<void()> on_thread_start_;
  mutable std::mutex mutex_;
  std::deque<UniqueFunction<void()>> jobs_;
  std::size_t threads_ = 0;
  // The idle threads, the latest last: it takes the next job, its cache still warm.
  std::vector<IdleThread*> idle_;
};

}  // namespace zento::core
