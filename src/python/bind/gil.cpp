#include "python/bind/gil.h"

#include "core/lazy.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace zento::python::bind {

namespace {

thread_local int t_gil_depth = 0;

// References dropped by threads without the interpreter lock.
struct DeferredReleases {
  std::mutex mutex;
  std::vector<PyObject*> objects;
  std::atomic<bool> pending{false};
};

DeferredReleases* make_deferred_releases();
constinit const core::Lazy<DeferredReleases> DEFERRED_RELEASES{&make_deferred_releases};

// Every entry may take the lock, so it is held across a fork: the child's copy is then free, and
// the references listed are the child's too. Its holders wait for nothing while they hold it.
void lock_deferred_releases() { DEFERRED_RELEASES->mutex.lock(); }
void unlock_deferred_releases() { DEFERRED_RELEASES->mutex.unlock(); }

DeferredReleases* make_deferred_releases() {
  pthread_atfork(&lock_deferred_releases, &unlock_deferred_releases, &unlock_deferred_releases);
  return new DeferredReleases();
}

void release_deferred() {
  if (finalizing()) return;  // what is left then is left until the process ends
  DeferredReleases& deferred = *DEFERRED_RELEASES;
  if (!deferred.pending.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> objects;
  {
    std::lock_guard lock(deferred.mutex);
    objects.swap(deferred.objects);
    deferred.pending.store(false, std::memory_order_release);
  }
  for (PyObject* object : objects) Py_DECREF(object);
}

}  // namespace

bool holds_gil() { return t_gil_depth > 0; }

GilScope::GilScope(core::lock_rule::Place place)
    : waits_(core::lock_rule::ContendedWait::ReleaseOuter, &wait_without_gil) {
  core::lock_rule::expect_none_held(place);
  if (t_gil_depth++ == 0) release_deferred();
}

GilScope::~GilScope() { --t_gil_depth; }

AllowThreads::AllowThreads() : saved_(PyEval_SaveThread()), depth_(t_gil_depth) { t_gil_depth = 0; }

AllowThreads::~AllowThreads() {
  if (!taken_back_ && !take_back()) park_for_good();
}

bool AllowThreads::take_back() {
  if (!admit_taker()) return false;
  PyEval_RestoreThread(saved_);
  lock_taken();
  t_gil_depth = depth_;
  taken_back_ = true;
  return true;
}

void wait_without_gil(const core::lock_rule::NativeLock& native) {
  AllowThreads released;
  native.lock(native.mutex);
  if (released.take_back()) return;
  // Not counted as held yet: the lock is the native one's alone.
  native.unlock(native.mutex);
  park_for_good();
}

void release_reference(PyObject* object) {
  if (object == nullptr) return;
  // Once the interpreter finalises, a thread may be unwound while it waits for the lock, with
  // this thread's count still raised: references are then kept rather than touched.
  if (holds_gil() && !finalizing() && core::lock_rule::held() == 0) {
    Py_DECREF(object);
    return;
  }
  DeferredReleases& deferred = *DEFERRED_RELEASES;
  std::lock_guard lock(deferred.mutex);
  deferred.objects.push_back(object);
  deferred.pending.store(true, std::memory_order_release);
}

}  // namespace zento::python::bind
