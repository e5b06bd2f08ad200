#include "python/bind/blocking.h"

#include "python/bind/finalize.h"

namespace zento::python::bind::detail {

std::optional<PyError> raised_by_signal_handler() {
  std::optional<PyError> raised;
  // Python runs the handlers on its main thread only; elsewhere this finds nothing to run.
  with_python([&] {
    if (PyErr_CheckSignals() < 0) raised.emplace(PyError::fetch());
  });
  return raised;
}

}  // namespace zento::python::bind::detail
