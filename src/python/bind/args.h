// The argument binder: places the positional and keyword arguments of one call on the declared
// parameters, with the interpreter's own TypeError texts for every mismatch.
#pragma once

#include "python/bind/error.h"
#include "python/bind/signature.h"

#include <span>

namespace zento::python::bind {

// `out` receives one borrowed object per parameter; null for an optional parameter that was not
// given, or was given None where None is its default. A parameter with any other default receives
// None like any other object, so that its converter refuses it (Defaulted<T>).
PyResult<void> bind_vector(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                           std::span<PyObject*> out);
PyResult<void> bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out);

}  // namespace zento::python::bind
