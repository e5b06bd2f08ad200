#include "python/bind/asyncio_bridge.h"

#include "core/mutex.h"
#include "python/bind/finalize.h"

#include <atomic>
#include <mutex>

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

constexpr const char* kCancellationCapsule = "zento_sdk.cancellation";

bool future_cancelled(PyObject* future) {
  Object cancelled = Object::steal(PyObject_CallMethod(future, "cancelled", nullptr));
  if (!cancelled) {
    PyErr_Clear();
    return false;
  }
  return PyObject_IsTrue(cancelled.get()) == 1;
}

// The future's done-callback: a cancelled future aborts its work.
PyObject* on_future_done(PyObject* capsule, PyObject* future) {
  GilScope scope;
  if (future_cancelled(future)) {
    auto* cancellation = static_cast<std::shared_ptr<Cancellation>*>(PyCapsule_GetPointer(capsule, kCancellationCapsule));
    if (cancellation != nullptr) (*cancellation)->cancel();
  }
  PyErr_Clear();
  Py_RETURN_NONE;
}

void release_cancellation(PyObject* capsule) {
  delete static_cast<std::shared_ptr<Cancellation>*>(PyCapsule_GetPointer(capsule, kCancellationCapsule));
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

PyMethodDef ON_DONE_DEF{"_on_future_done", on_future_done, METH_O, nullptr};
PyMethodDef COMPLETE_DEF{"_complete_future", complete_future, METH_NOARGS, nullptr};

}  // namespace

class PendingFuture {
 public:
  PendingFuture(Object loop, Object context, Object future, std::shared_ptr<Cancellation> cancellation)
      : loop(std::move(loop)), context(std::move(context)), future(std::move(future)), cancellation(std::move(cancellation)) {}

  Object loop;
  Object context;
  Object future;
  const std::shared_ptr<Cancellation> cancellation;
};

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

  auto cancellation = std::make_shared<Cancellation>();
  auto* held = new std::shared_ptr<Cancellation>(cancellation);
  Object capsule = Object::steal(PyCapsule_New(held, kCancellationCapsule, release_cancellation));
  if (!capsule) {
    delete held;
    return Err{PyError::fetch()};
  }
  Object on_done = Object::steal(PyCFunction_NewEx(&ON_DONE_DEF, capsule.get(), nullptr));
  if (!on_done) return Err{PyError::fetch()};
  Object added = Object::steal(PyObject_CallMethod(future.get(), "add_done_callback", "(O)", on_done.get()));
  if (!added) return Err{PyError::fetch()};
  return std::make_shared<PendingFuture>(std::move(loop), std::move(context), std::move(future), std::move(cancellation));
}

Object future_of(const PendingFuture& pending) { return pending.future.clone(); }

bool is_cancelled(const PendingFuture& pending) { return pending.cancellation->cancelled(); }

void attach_task(PendingFuture& pending, core::JoinHandle<void> task) { pending.cancellation->attach(std::move(task)); }

void settle(PendingFuture& pending, core::UniqueFunction<PyResult<Object>()> make) {
  with_python([&] {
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
  });
}

void hand_back(std::shared_ptr<PendingFuture> pending, core::UniqueFunction<PyResult<Object>()> make) {
  auto submitted = core::current_or_global_runtime().blocking_pool().submit(
      [pending, make = std::move(make)]() mutable { settle(*pending, std::move(make)); });
  if (submitted) return;
  settle(*pending, [failure = std::move(submitted).error()]() mutable -> PyResult<Object> {
    return Err{PyError::runtime_error(std::move(failure))};
  });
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
