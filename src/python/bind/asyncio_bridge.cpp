#include "python/bind/asyncio_bridge.h"

#include "core/lazy.h"
#include "core/mutex.h"
#include "python/bind/finalize.h"
#include "python/bind/late_outcome.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace zento::python::bind::detail {

namespace {

// A module attribute looked up once and kept until the process ends.
PyResult<PyObject*> cached_attribute(std::atomic<PyObject*>& cache, const char* module, const char* name) {
  if (PyObject* cached = cache.load(std::memory_order_acquire)) return cached;
  Object imported = Object::steal(PyImport_ImportModule(module));
  Object attribute = imported ? Object::steal(PyObject_GetAttrString(imported.get(), name)) : Object();
  if (!attribute) return Err{PyError::fetch()};
  PyObject* expected = nullptr;
  if (!cache.compare_exchange_strong(expected, attribute.get(), std::memory_order_acq_rel)) return expected;
  return attribute.release();
}

std::atomic<PyObject*> g_get_running_loop{nullptr};
std::atomic<PyObject*> g_copy_context{nullptr};

// Aborts the work once the future is cancelled; shared by the future's done-callback and the call.
class Cancellation {
 public:
  void attach(core::JoinHandle<void> task) {
    std::lock_guard lock(mutex_);
    task_ = std::move(task);
    if (cancelled_) task_.abort();
  }
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (task_.valid()) task_.abort();
  }
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  mutable core::Mutex mutex_{"asyncio cancellation"};
  core::JoinHandle<void> task_;
  bool cancelled_ = false;
};

// What the future's done-callback shares with the work: the cancellation, and the outcome that
// reaches the loop once no thread of the module may hand it over.
struct FutureLink {
  Cancellation cancellation;
  LateOutcome late;
};

constexpr const char* kLinkCapsule = "zento_sdk.future_link";
constexpr const char* kPendingCapsule = "zento_sdk.pending_future";

bool future_cancelled(PyObject* future) {
  Object cancelled = Object::steal(PyObject_CallMethod(future, "cancelled", nullptr));
  if (!cancelled) {
    PyErr_Clear();
    return false;
  }
  return PyObject_IsTrue(cancelled.get()) == 1;
}

// The loop of `future` stops watching for its late outcome, if it did.
void stop_watching(LateOutcome& late, PyObject* future) {
  const int fd = late.unwatch();
  if (fd < 0) return;
  Object loop = Object::steal(PyObject_CallMethod(future, "get_loop", nullptr));
  Object removed = loop ? Object::steal(PyObject_CallMethod(loop.get(), "remove_reader", "(i)", fd)) : Object();
  if (!removed) PyErr_Clear();
  ::close(fd);
}

// The future's done-callback: a cancelled future aborts its work; a settled one is watched no more.
PyObject* on_future_done(PyObject* capsule, PyObject* future) {
  GilScope scope;
  if (auto* link = static_cast<std::shared_ptr<FutureLink>*>(PyCapsule_GetPointer(capsule, kLinkCapsule))) {
    if (future_cancelled(future)) (*link)->cancellation.cancel();
    stop_watching((*link)->late, future);
  }
  PyErr_Clear();
  Py_RETURN_NONE;
}

template <class T>
void release_capsule(PyObject* capsule, const char* name) {
  delete static_cast<std::shared_ptr<T>*>(PyCapsule_GetPointer(capsule, name));
}

// A callable over `shared`, which it keeps alive for as long as it lives.
template <class T>
PyResult<Object> callable_over(PyMethodDef& def, std::shared_ptr<T> shared, const char* name, PyCapsule_Destructor release) {
  auto* held = new std::shared_ptr<T>(std::move(shared));
  Object capsule = Object::steal(PyCapsule_New(held, name, release));
  if (!capsule) {
    delete held;
    return Err{PyError::fetch()};
  }
  Object callable = Object::steal(PyCFunction_NewEx(&def, capsule.get(), nullptr));
  if (!callable) return Err{PyError::fetch()};
  return callable;
}

// Scheduled on the loop: sets the outcome unless the future was cancelled meanwhile. `self` is
// the tuple (future, failed, value).
PyObject* complete_future(PyObject* self, PyObject*) {
  GilScope scope;
  PyObject* future = PyTuple_GetItem(self, 0);
  bool failed = PyTuple_GetItem(self, 1) == Py_True;
  PyObject* value = PyTuple_GetItem(self, 2);
  if (future_cancelled(future)) Py_RETURN_NONE;
  return PyObject_CallMethod(future, failed ? "set_exception" : "set_result", "(O)", value);
}

PyObject* on_late_outcome(PyObject* capsule, PyObject*);
PyObject* on_watch_late(PyObject* capsule, PyObject*);

PyMethodDef ON_DONE_DEF{"_on_future_done", on_future_done, METH_O, nullptr};
PyMethodDef COMPLETE_DEF{"_complete_future", complete_future, METH_NOARGS, nullptr};
PyMethodDef LATE_OUTCOME_DEF{"_on_late_outcome", on_late_outcome, METH_NOARGS, nullptr};
PyMethodDef WATCH_LATE_DEF{"_watch_late_outcome", on_watch_late, METH_NOARGS, nullptr};

}  // namespace

class PendingFuture : public std::enable_shared_from_this<PendingFuture> {
 public:
  PendingFuture(Object loop, Object context, Object future, std::shared_ptr<FutureLink> link);
  ~PendingFuture();
  PendingFuture(const PendingFuture&) = delete;
  PendingFuture& operator=(const PendingFuture&) = delete;

  // Empty once the outcome was handed to the loop.
  Object loop;
  Object context;
  Object future;
  const std::shared_ptr<FutureLink> link;
};

namespace {

// The futures that exist, for the exit hook: those not handed over yet are watched by their loops
// from then on.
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

// With the interpreter lock: schedules the outcome that `make` makes on the future's loop.
void hand_to_loop(PendingFuture& pending, MakeOutcome make) {
  // Taken out so that the references are released here, with the interpreter lock.
  Object loop = std::move(pending.loop);
  Object context = std::move(pending.context);
  Object future = std::move(pending.future);
  if (future_cancelled(future.get())) return;
  PyResult<Object> outcome = [&]() -> PyResult<Object> {
    try {
      return make();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      return Err{task_panic(std::current_exception())};
    }
  }();
  bool failed = !outcome;
  Object value = failed ? std::move(outcome).error().into_exception() : std::move(*outcome);
  Object args = Object::steal(Py_BuildValue("(OOO)", future.get(), failed ? Py_True : Py_False, value.get()));
  Object complete = args ? Object::steal(PyCFunction_NewEx(&COMPLETE_DEF, args.get(), nullptr)) : Object();
  Object call_soon = Object::steal(PyObject_GetAttrString(loop.get(), "call_soon_threadsafe"));
  Object call_args = complete ? Object::steal(Py_BuildValue("(O)", complete.get())) : Object();
  Object kwargs = Object::steal(Py_BuildValue("{s:O}", "context", context.get()));
  if (!call_soon || !call_args || !kwargs || !Object::steal(PyObject_Call(call_soon.get(), call_args.get(), kwargs.get()))) {
    // A loop that has closed has nobody left to take the outcome.
    PyErr_Clear();
  }
}

// On the loop's thread: the loop watches for the late outcome. False when it cannot watch.
bool watch_late(const std::shared_ptr<PendingFuture>& pending) {
  LateOutcome& late = pending->link->late;
  const int fd = late.watch();
  if (fd < 0) return false;
  auto reader = callable_over(LATE_OUTCOME_DEF, pending, kPendingCapsule, [](PyObject* capsule) {
    release_capsule<PendingFuture>(capsule, kPendingCapsule);
  });
  if (reader && Object::steal(PyObject_CallMethod(pending->loop.get(), "add_reader", "(iO)", fd, reader->get()))) {
    return true;
  }
  PyErr_Clear();
  ::close(late.unwatch());
  return false;
}

std::shared_ptr<PendingFuture>* pending_of(PyObject* capsule) {
  return static_cast<std::shared_ptr<PendingFuture>*>(PyCapsule_GetPointer(capsule, kPendingCapsule));
}

// The reader of the late outcome's eventfd, on the loop's thread.
PyObject* on_late_outcome(PyObject* capsule, PyObject*) {
  GilScope scope;
  if (auto* pending = pending_of(capsule)) {
    PendingFuture& shared = **pending;
    if (std::optional<MakeOutcome> make = shared.link->late.take()) {
      stop_watching(shared.link->late, shared.future.get());
      hand_to_loop(shared, std::move(*make));
    }
  }
  PyErr_Clear();
  Py_RETURN_NONE;
}

// Scheduled by the exit hook on the loop of a future not handed over yet.
PyObject* on_watch_late(PyObject* capsule, PyObject*) {
  GilScope scope;
  auto* pending = pending_of(capsule);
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

PyResult<std::shared_ptr<PendingFuture>> create_pending_future() {
  auto get_running_loop = cached_attribute(g_get_running_loop, "asyncio", "get_running_loop");
  if (!get_running_loop) return Err{std::move(get_running_loop).error()};
  Object loop = Object::steal(PyObject_CallNoArgs(*get_running_loop));
  if (!loop) return Err{PyError::fetch()};
  auto copy_context = cached_attribute(g_copy_context, "contextvars", "copy_context");
  if (!copy_context) return Err{std::move(copy_context).error()};
  Object context = Object::steal(PyObject_CallNoArgs(*copy_context));
  if (!context) return Err{PyError::fetch()};
  Object future = Object::steal(PyObject_CallMethod(loop.get(), "create_future", nullptr));
  if (!future) return Err{PyError::fetch()};

  auto link = std::make_shared<FutureLink>();
  auto on_done = callable_over(ON_DONE_DEF, link, kLinkCapsule, [](PyObject* capsule) {
    release_capsule<FutureLink>(capsule, kLinkCapsule);
  });
  if (!on_done) return Err{std::move(on_done).error()};
  Object added = Object::steal(PyObject_CallMethod(future.get(), "add_done_callback", "(O)", on_done->get()));
  if (!added) return Err{PyError::fetch()};
  auto pending = std::make_shared<PendingFuture>(std::move(loop), std::move(context), std::move(future), std::move(link));
  // Registered before the stage is read: a future that the exit hook does not find is watched here.
  if (finalizing() && !watch_late(pending)) return Err{finishing_error()};
  return pending;
}

Object future_of(const PendingFuture& pending) { return pending.future.clone(); }

bool is_cancelled(const PendingFuture& pending) { return pending.link->cancellation.cancelled(); }

void attach_task(PendingFuture& pending, core::JoinHandle<void> task) { pending.link->cancellation.attach(std::move(task)); }

void settle(PendingFuture& pending, MakeOutcome make) {
  if (with_python([&] { hand_to_loop(pending, std::move(make)); })) return;
  // The interpreter gate is shut to this thread: the loop's own thread takes the outcome.
  pending.link->late.keep(std::move(make));
}

void hand_back(std::shared_ptr<PendingFuture> pending, MakeOutcome make) {
  // Held apart from the job, so that a job the pool cannot take leaves the outcome here.
  auto outcome = std::make_shared<MakeOutcome>(std::move(make));
  auto submitted = core::current_or_global_runtime().blocking_pool().submit(
      [pending, outcome] { settle(*pending, std::move(*outcome)); });
  // No pool thread can start: the work ran all the same, and this thread, which holds no module
  // lock, hands its outcome over itself.
  if (!submitted) settle(*pending, std::move(*outcome));
}

PyError task_panic(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const core::RuntimeUnavailable& unavailable) {
    return PyError::runtime_error(unavailable.what());
  } catch (...) {
  }
  PyObject* type = task_panic_exception_type();
  std::string message = panic_message(error);
  return type != nullptr ? PyError(type, std::move(message)) : PyError::runtime_error(std::move(message));
}

}  // namespace zento::python::bind::detail

namespace zento::python::bind {

void watch_pending_futures() {
  std::vector<std::shared_ptr<detail::PendingFuture>> pending;
  {
    std::lock_guard lock(detail::PENDING_FUTURES->mutex);
    for (detail::PendingFuture* future : detail::PENDING_FUTURES->futures) {
      if (auto shared = future->weak_from_this().lock()) pending.push_back(std::move(shared));
    }
  }
  for (auto& future : pending) {
    if (!future->loop) continue;  // handed over already
    auto watch = detail::callable_over(detail::WATCH_LATE_DEF, future, detail::kPendingCapsule, [](PyObject* capsule) {
      detail::release_capsule<detail::PendingFuture>(capsule, detail::kPendingCapsule);
    });
    // A loop that has closed has nobody left to await the future.
    if (!watch || !Object::steal(PyObject_CallMethod(future->loop.get(), "call_soon_threadsafe", "(O)", watch->get()))) {
      PyErr_Clear();
    }
  }
}

}  // namespace zento::python::bind
