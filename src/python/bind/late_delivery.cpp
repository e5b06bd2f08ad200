#include "python/bind/late_delivery.h"

#include "core/lazy.h"
#include "python/bind/finalize.h"

#include <unistd.h>

#include <unordered_set>
#include <vector>

namespace zento::python::bind::detail {

namespace {

constexpr const char* kPendingCapsule = "zento_sdk.pending_future";

// The futures that live, for the exit hook.
struct PendingFutures {
  core::Mutex mutex{"asyncio pending futures"};
  std::unordered_set<PendingFuture*> futures;
};
constinit const core::Lazy<PendingFutures> PENDING_FUTURES{[] { return new PendingFutures(); }};

PyError finishing_error() {
  return PyError::runtime_error(
      "zento_sdk cannot settle an awaitable on this event loop while the interpreter is finishing: the loop "
      "cannot watch a file descriptor. Use the blocking calls there, such as disconnect_tcp_blocking");
}

PyObject* on_late_outcome(PyObject* capsule, PyObject*);
PyObject* on_watch_late(PyObject* capsule, PyObject*);

PyMethodDef LATE_OUTCOME_DEF{"_on_late_outcome", on_late_outcome, METH_NOARGS, nullptr};
PyMethodDef WATCH_LATE_DEF{"_watch_late_outcome", on_watch_late, METH_NOARGS, nullptr};

// On the loop's thread: the loop watches for the outcome. False when it cannot.
bool watch_late(const std::shared_ptr<PendingFuture>& pending) {
  LateOutcome& late = pending->link->late;
  const int fd = late.watch();
  if (fd < 0) return false;
  auto reader = callable_over(LATE_OUTCOME_DEF, kPendingCapsule, pending);
  if (reader && Object::steal(PyObject_CallMethod(pending->loop.get(), "add_reader", "(iO)", fd, reader->get()))) {
    return true;
  }
  PyErr_Clear();
  ::close(late.unwatch());
  return false;
}

// The reader of the eventfd, on the loop's thread: the outcome is there.
PyObject* on_late_outcome(PyObject* capsule, PyObject*) {
  GilScope scope;
  if (auto* pending = shared_of<PendingFuture>(capsule, kPendingCapsule)) {
    LateOutcome& late = (*pending)->link->late;
    if (std::optional<MakeOutcome> make = late.take()) {
      stop_watching(late, (*pending)->future.get());
      hand_to_loop(**pending, std::move(*make));
    }
  }
  PyErr_Clear();
  Py_RETURN_NONE;
}

// Scheduled by the exit hook on the loop of a future not handed over yet.
PyObject* on_watch_late(PyObject* capsule, PyObject*) {
  GilScope scope;
  auto* pending = shared_of<PendingFuture>(capsule, kPendingCapsule);
  if (pending != nullptr && (*pending)->future && !watch_late(*pending)) {
    std::optional<MakeOutcome> kept = (*pending)->link->late.take();
    hand_to_loop(**pending, kept ? std::move(*kept) : MakeOutcome([]() -> PyResult<Object> { return Err{finishing_error()}; }));
  }
  PyErr_Clear();
  Py_RETURN_NONE;
}

}  // namespace

PendingFuture::PendingFuture(Object loop, Object context, Object future, std::shared_ptr<FutureLink> link)
    : loop(std::move(loop)), context(std::move(context)), future(std::move(future)), link(std::move(link)) {
  std::lock_guard lock(PENDING_FUTURES->mutex);
  PENDING_FUTURES->futures.insert(this);
}

PendingFuture::~PendingFuture() {
  std::lock_guard lock(PENDING_FUTURES->mutex);
  PENDING_FUTURES->futures.erase(this);
}

PyResult<void> watch_when_finishing(const std::shared_ptr<PendingFuture>& pending) {
  // Read after the future was registered: a future that the exit hook does not find is watched here.
  if (finalizing() && !watch_late(pending)) return Err{finishing_error()};
  return {};
}

void stop_watching(LateOutcome& late, PyObject* future) {
  const int fd = late.unwatch();
  if (fd < 0) return;
  Object loop = Object::steal(PyObject_CallMethod(future, "get_loop", nullptr));
  Object removed = loop ? Object::steal(PyObject_CallMethod(loop.get(), "remove_reader", "(i)", fd)) : Object();
  if (!removed) PyErr_Clear();
  ::close(fd);
}

}  // namespace zento::python::bind::detail

namespace zento::python::bind {

void watch_pending_futures() {
  using namespace detail;
  std::vector<std::shared_ptr<PendingFuture>> pending;
  {
    std::lock_guard lock(PENDING_FUTURES->mutex);
    for (PendingFuture* future : PENDING_FUTURES->futures) {
      if (auto shared = future->weak_from_this().lock()) pending.push_back(std::move(shared));
    }
  }
  for (auto& future : pending) {
    if (!future->loop) continue;  // handed over already
    // Run by the loop's own thread at its next turn. A loop that has closed has nobody left to
    // await the future.
    auto watch = callable_over(WATCH_LATE_DEF, kPendingCapsule, future);
    if (!watch || !Object::steal(PyObject_CallMethod(future->loop.get(), "call_soon_threadsafe", "(O)", watch->get()))) {
      PyErr_Clear();
    }
  }
}

}  // namespace zento::python::bind
