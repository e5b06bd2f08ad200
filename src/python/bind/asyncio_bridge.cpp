#include "python/bind/asyncio_bridge.h"

#include "python/bind/finalize.h"
#include "python/bind/late_delivery.h"
#include "python/bind/pending_future.h"

#include <atomic>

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

constexpr const char* kLinkCapsule = "zento_sdk.future_link";

// The future's done-callback: a cancelled future aborts its work; a done one is watched no more.
PyObject* on_future_done(PyObject* capsule, PyObject* future) {
  GilScope scope;
  if (auto* link = shared_of<FutureLink>(capsule, kLinkCapsule)) {
    if (future_cancelled(future)) (*link)->cancellation.cancel();
    stop_watching((*link)->late, future);
  }
  PyErr_Clear();
  Py_RETURN_NONE;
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

bool future_cancelled(PyObject* future) {
  Object cancelled = Object::steal(PyObject_CallMethod(future, "cancelled", nullptr));
  if (!cancelled) {
    PyErr_Clear();
    return false;
  }
  return PyObject_IsTrue(cancelled.get()) == 1;
}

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
  auto on_done = callable_over(ON_DONE_DEF, kLinkCapsule, link);
  if (!on_done) return Err{std::move(on_done).error()};
  Object added = Object::steal(PyObject_CallMethod(future.get(), "add_done_callback", "(O)", on_done->get()));
  if (!added) return Err{PyError::fetch()};
  auto pending = std::make_shared<PendingFuture>(std::move(loop), std::move(context), std::move(future), std::move(link));
  if (auto watched = watch_when_finishing(pending); !watched) return Err{std::move(watched).error()};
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
