#include "python/signal/samples.h"

#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

namespace zento::python::bind {
namespace {

// The buffer's doubles, or nothing when the object exports no buffer of native doubles in one
// contiguous dimension (then it converts item by item, as any other sequence).
std::optional<std::vector<double>> read_double_buffer(PyObject* object) {
  if (!PyObject_CheckBuffer(object)) return std::nullopt;
  Py_buffer view;
  if (PyObject_GetBuffer(object, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  const std::string_view format = view.format ? view.format : "B";
  const bool native_double = format == "d" || format == "@d" || format == "=d"
                             || (format == "<d" && std::endian::native == std::endian::little);
  std::optional<std::vector<double>> values;
  if (native_double && view.ndim == 1 && view.itemsize == sizeof(double)) {
    values.emplace(static_cast<std::size_t>(view.len) / sizeof(double));
    if (!values->empty()) std::memcpy(values->data(), view.buf, static_cast<std::size_t>(view.len));
  }
  PyBuffer_Release(&view);
  return values;
}

}  // namespace

PyResult<Samples> FromPy<Samples>::convert(PyObject* object) {
  if (auto values = read_double_buffer(object)) return Samples{std::move(*values)};
  auto values = detail::sequence_of<double>(object);
  if (!values) return Err{std::move(values).error()};
  return Samples{std::move(*values)};
}

}  // namespace zento::python::bind
