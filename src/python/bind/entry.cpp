/*
 * Wraps a conversion TypeError in a TypeError that names the parameter and keeps the original as
 * its __cause__.
 */
#include "python/bind/entry.h"

#include <fmt/format.h>

namespace zento::python::bind::detail {

PyError argument_error(std::string_view param, PyError error) {
  // Only the exact type matches, so subclasses of TypeError pass through unprefixed.
  if (!error.is_exactly(PyExc_TypeError)) return error;
  std::string text = fmt::format("argument '{}': {}", param, error.message());
  Object cause = std::move(error).into_exception();
  Object prefixed = PyError::type_error(std::move(text)).into_exception();
  if (PyErr_GivenExceptionMatches(prefixed.get(), PyExc_TypeError)) {
    PyException_SetCause(prefixed.get(), cause.release());  // steals the reference
  }
  return PyError::from_exception(std::move(prefixed));
}

}  // namespace zento::python::bind::detail
