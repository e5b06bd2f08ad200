// Where the calls of one application callback wait for their turn. A callback may block: wait for
// the interpreter lock, or call a blocking function of the module, which drives a runtime and
// refuses to run on a runtime's worker thread. And it must never run on the thread that raised its
// event (a parsing thread, an application thread feeding a parser, the asyncio loop's thread),
// which may hold locks or be the loop the callback waits for. So a lane queues every call and one
// blocking-pool thread at a time runs them, in the order they were posted; a pool thread is asked
// for only when the lane goes from idle to busy, and it drains what is queued meanwhile.
//
// Lanes are independent: a lane's drain takes a free pool thread or one started for it, never a
// place in the pool's queue behind another lane's callback. When none is free and none can start
// (the process is out of threads), the lane keeps its calls and tries again on a timer of the
// runtime until a thread starts: a shortage of threads delays the calls, never strands them.
//
// The queue is bounded: a call posted while `capacity` calls wait is dropped (the running one does
// not count) and the lane's owner is told, so that nothing between a socket and a callback grows
// without limit behind a slow callback. A lane lives for the rest of the process (its queued calls
// refer to it).
#pragma once

#include "core/log_throttle.h"
#include "core/mutex.h"
#include "core/unique_function.h"

#include <chrono>
#include <cstddef>
#include <deque>

namespace zento::core {

class CallbackLane {
 public:
  // Told on the posting thread for each call dropped because the lane was full; may be null.
  using DropReport = void (*)();

  CallbackLane(std::size_t capacity, DropReport dropped) : capacity_(capacity), dropped_(dropped) {}
  CallbackLane(const CallbackLane&) = delete;
  CallbackLane& operator=(const CallbackLane&) = delete;

  // Queues `call` behind the calls posted before it; false when the lane is full, the call then
  // destroyed unrun. Never runs the call on this thread.
  bool post(UniqueFunction<void()> call);

 private:
  // How soon a lane whose drain could not start tries again.
  static constexpr std::chrono::milliseconds kRetryInterval{100};

  void drain();
  // Hands drain() to a free blocking-pool thread; the lane is draining_ and no other start runs.
  void start_drain();

  const std::size_t capacity_;
  const DropReport dropped_;
  core::Mutex mutex_{"callback lane"};
  std::deque<UniqueFunction<void()>> queued_;
  bool draining_ = false;  // a blocking-pool thread is running the queued calls
  bool delayed_ = false;  // the last start failed; touched only by start_drain
  log::Throttle start_failure_logs_;
};

}  // namespace zento::core
