// Panics: failures that native code does not report as error values (a thrown C++ exception).
// A guard at every entry from the interpreter turns one into the panic exception, a subclass of
// BaseException, so that `except Exception` does not swallow it. The asyncio bridge reports a
// panic inside an awaitable's work with its own subclass of Exception.
#pragma once

#include "core/runtime_unavailable.h"
#include "python/bind/python.h"

#include <cxxabi.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zento::python::bind {

struct Panic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The exception types, created on first need and kept for the life of the process; null only if
// creating one failed (no exception is left set then).
PyObject* panic_exception_type();
PyObject* task_panic_exception_type();

// The text of a panic that carries none.
inline constexpr std::string_view kUnknownPanic = "native code panicked without a message";

// Raises the panic exception with `message`; cannot fail.
void raise_panic(std::string_view message);

// The message of an exception thrown by native code.
std::string panic_message(std::exception_ptr error);

// Runs `body`; a C++ exception that escapes it becomes the panic exception and `failure` is
// returned. A runtime that cannot run is no panic but the call's RuntimeError. The unwinding that
// ends a thread (pthread_exit) passes through untouched.
template <class R, class F>
R guard(R failure, F&& body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const core::RuntimeUnavailable& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    raise_panic(panic_message(std::current_exception()));
  }
  return failure;
}

}  // namespace zento::python::bind
