/*
 * Creates the two exception types on first use and raises the panic exception with a message. Each
 * type is cached in an atomic pointer, so threads that race on the first call all end up with one
 * type. panic_message recovers the text of a captured exception: `what()` for a std::exception, a
 * fixed text for anything else.
 */
#include "python/bind/panic.h"

#include <atomic>

namespace zento::python::bind {

namespace {

PyObject* cached_exception_type(std::atomic<PyObject*>& cache, const char* name, const char* doc, PyObject* base) {
  // The acquire load pairs with the acq_rel exchange, so a type seen here is fully created.
  if (PyObject* type = cache.load(std::memory_order_acquire)) return type;
  PyObject* created = PyErr_NewExceptionWithDoc(name, doc, base, nullptr);
  if (created == nullptr) {
    // Clearing keeps the promise that a failed creation leaves no exception set.
    PyErr_Clear();
    return nullptr;
  }
  PyObject* expected = nullptr;
  // A thread that loses the race drops its own type and returns the winner's, so every caller sees
  // the same object.
  if (!cache.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
    Py_DECREF(created);  // another thread created it while this one ran Python code
    return expected;
  }
  return created;  // the cache keeps this reference until the process ends
}

std::atomic<PyObject*> g_panic_type{nullptr};
std::atomic<PyObject*> g_task_panic_type{nullptr};

}  // namespace

PyObject* panic_exception_type() {
  return cached_exception_type(g_panic_type, "zento_runtime.PanicException",
                               "Native code of zento_sdk failed unexpectedly.", PyExc_BaseException);
}

PyObject* task_panic_exception_type() {
  return cached_exception_type(g_task_panic_type, "zento_runtime.TaskPanicException",
                               "The native work of an awaitable failed unexpectedly.", PyExc_Exception);
}

void raise_panic(std::string_view message) {
  PyObject* type = panic_exception_type();
  // "replace" turns invalid UTF-8 into replacement characters, so decoding fails only when memory
  // runs out.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (type == nullptr || text == nullptr) {
    Py_XDECREF(text);
    // The fallback keeps an exception set even when the panic type or the message cannot be built.
    PyErr_SetString(PyExc_SystemError, "native code panicked");
    return;
  }
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

std::string panic_message(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(kUnknownPanic);
  }
}

}  // namespace zento::python::bind
