#include "python/bind/interpreter_gate.h"

#include "core/lazy.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zento::python::bind {

namespace {

enum class Stage : unsigned char {
  Open,        // every thread may take the interpreter lock
  Finalizing,  // only the threads inside a call in flight
  Shut,        // none but the finalising thread
};

// The native calls into Python that this thread is inside.
thread_local int t_calls = 0;
// Whether this thread finalises the interpreter: the atexit handlers that run after the exit
// hook, on this thread, may still use the module.
thread_local bool t_finalizes = false;

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<Stage> stage{Stage::Open};
  int calls = 0;   // calls in flight
  int takers = 0;  // threads admitted that do not hold the interpreter lock yet

  // Under `mutex`.
  bool admits() const {
    const Stage now = stage.load(std::memory_order_relaxed);
    return now == Stage::Open || t_finalizes || (now == Stage::Finalizing && t_calls > 0);
  }

  void count_down(int& counter) {
    {
      std::lock_guard lock(mutex);
      --counter;
    }
    changed.notify_all();
  }
};

Gate* make_gate();
constinit const core::Lazy<Gate> GATE{&make_gate};

// A fork copies the gate's counts but none of the threads they count: the child counts the
// forking thread's own calls only. The gate's lock is held across the fork, so that the child's
// copy is not left locked by a thread it does not have.
void before_fork() { GATE->mutex.lock(); }
void after_fork_in_parent() { GATE->mutex.unlock(); }
void after_fork_in_child() {
  Gate& gate = *GATE;
  gate.calls = t_calls;
  gate.takers = 0;
  gate.mutex.unlock();
}

Gate* make_gate() {
  pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
  return new Gate();
}

}  // namespace

bool finalizing() { return GATE->stage.load(std::memory_order_acquire) != Stage::Open; }

bool enter_call() {
  Gate& gate = *GATE;
  std::lock_guard lock(gate.mutex);
  if (!gate.admits()) return false;
  ++gate.calls;
  ++gate.takers;
  ++t_calls;
  return true;
}

void leave_call() {
  --t_calls;
  GATE->count_down(GATE->calls);
}

bool admit_taker() {
  Gate& gate = *GATE;
  std::lock_guard lock(gate.mutex);
  if (!gate.admits()) return false;
  ++gate.takers;
  return true;
}

void lock_taken() { GATE->count_down(GATE->takers); }

void park_for_good() {
  for (;;) pause();
}

void begin_finalizing(std::chrono::milliseconds limit) {
  Gate& gate = *GATE;
  t_finalizes = true;
  {
    std::lock_guard lock(gate.mutex);
    gate.stage.store(Stage::Finalizing, std::memory_order_release);
  }
  PyThreadState* saved = PyEval_SaveThread();
  {
    std::unique_lock lock(gate.mutex);
    gate.changed.wait_for(lock, limit, [&] { return gate.calls == 0; });
    gate.stage.store(Stage::Shut, std::memory_order_release);
    gate.changed.wait(lock, [&] { return gate.takers == 0; });
  }
  PyEval_RestoreThread(saved);
}

}  // namespace zento::python::bind
