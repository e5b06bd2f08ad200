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
  Finalizing,  // the finalising thread and the threads inside a call in flight
  Shut,        // the finalising thread only
};

// The native calls into Python that this thread is inside.
thread_local int t_calls = 0;
// Whether this thread finalises the interpreter: the atexit handlers that run after the exit
// hook, on this thread, may still use the module.
thread_local bool t_finalizes = false;

bool admits(Stage stage) {
  return stage == Stage::Open || t_finalizes || (stage == Stage::Finalizing && t_calls > 0);
}

// A thread is counted before it reads the stage, and the finalising thread sets the stage before
// it reads the counts (all in one order, sequentially consistent): either the finalising thread
// sees the count, or the counted thread sees the new stage. While the gate is open nothing waits,
// so nothing is notified and no lock is taken.
struct Gate {
  std::mutex mutex;  // for the finalising thread's waits
  std::condition_variable changed;
  std::atomic<Stage> stage{Stage::Open};
  std::atomic<int> calls{0};   // calls in flight
  std::atomic<int> takers{0};  // threads admitted that do not hold the interpreter lock yet

  void count_down(std::atomic<int>& counter) {
    counter.fetch_sub(1);
    if (stage.load() == Stage::Open) return;
    { std::lock_guard lock(mutex); }  // the finalising thread is waiting or has not read the count yet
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
  gate.calls.store(t_calls);
  gate.takers.store(0);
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
  gate.calls.fetch_add(1);
  if (!admit_taker()) {
    gate.count_down(gate.calls);
    return false;
  }
  ++t_calls;
  return true;
}

void leave_call() {
  --t_calls;
  GATE->count_down(GATE->calls);
}

bool admit_taker() {
  Gate& gate = *GATE;
  gate.takers.fetch_add(1);
  if (admits(gate.stage.load())) return true;
  gate.count_down(gate.takers);
  return false;
}

void lock_taken() { GATE->count_down(GATE->takers); }

void park_for_good() {
  for (;;) pause();
}

void begin_finalizing(std::chrono::milliseconds limit) {
  Gate& gate = *GATE;
  t_finalizes = true;
  gate.stage.store(Stage::Finalizing);
  PyThreadState* saved = PyEval_SaveThread();
  {
    std::unique_lock lock(gate.mutex);
    gate.changed.wait_for(lock, limit, [&] { return gate.calls.load() == 0; });
    gate.stage.store(Stage::Shut);
    gate.changed.wait(lock, [&] { return gate.takers.load() == 0; });
  }
  PyEval_RestoreThread(saved);
}

}  // namespace zento::python::bind
