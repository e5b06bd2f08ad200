// Where application callbacks run. A callback may block: wait for the interpreter lock, or call a
// blocking function of the module, which drives a runtime and refuses to run on a runtime's
// worker thread. So no callback runs on a worker thread: a lane belongs to one event source and
// moves the calls raised on a worker thread to the blocking pool, one at a time, in the order
// they were raised. A call raised elsewhere (the blocking pool, an application thread) runs at
// once unless earlier calls of the lane are still waiting, which it then joins. A lane lives for
// the rest of the process (its queued calls refer to it).
#pragma once

#include "core/log_throttle.h"
#include "core/mutex.h"
#include "core/result.h"
#include "core/unique_function.h"

#include <deque>
#include <mutex>
#include <string>

namespace zento::core {

class CallbackLane {
 public:
  CallbackLane() = default;
  CallbackLane(const CallbackLane&) = delete;
  CallbackLane& operator=(const CallbackLane&) = delete;

  void run(UniqueFunction<void()> call);
  // As run, but the call always goes to the blocking pool, wherever it is raised: for a caller
  // that raises it while holding a lock of its own.
  void post(UniqueFunction<void()> call);

 private:
  void enqueue(UniqueFunction<void()> call, bool may_run_here);
  void drain();
  // Hands drain() to the blocking pool.
  Result<void, std::string> start_drain();

  core::Mutex mutex_{"callback lane"};
  std::deque<UniqueFunction<void()>> queued_;
  bool draining_ = false;  // a blocking-pool thread is running the queued calls
  log::Throttle start_failure_logs_;
};

}  // namespace zento::core
