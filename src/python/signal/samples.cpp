#include "python/signal/samples.h"

#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

namespace zento::python::bind {
namespace {

// Whether a buffer's struct-module format is `code` in the native byte order: the plain code, or
// the code after a byte-order mark that means the native order.
bool is_native(std::string_view format, char code) {
  if (format.size() == 2) {
    const char order = format[0];
    const bool native = order == '@' || order == '='
                        || (order == '<' && std::endian::native == std::endian::little)
                        || (order == '>' && std::endian::native == std::endian::big);
    if (!native) return false;
    format.remove_prefix(1);
  }
  return format.size() == 1 && format[0] == code;
}

// The buffer's values as doubles, or nothing when the object exports no buffer of native float64
// or float32 values in one contiguous dimension (then it converts item by item, as any other
// sequence).
std::optional<std::vector<double>> read_float_buffer(PyObject* object) {
  if (!PyObject_CheckBuffer(object)) return std::nullopt;
  Py_buffer view;
  if (PyObject_GetBuffer(object, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  const std::string_view format = view.format ? view.format : "B";
  const auto count = static_cast<std::size_t>(view.len / (view.itemsize > 0 ? view.itemsize : 1));
  std::optional<std::vector<double>> values;
  if (view.ndim == 1 && view.itemsize == sizeof(double) && is_native(format, 'd')) {
    values.emplace(count);
    // An empty buffer may have no data pointer at all.
    if (count > 0) std::memcpy(values->data(), view.buf, count * sizeof(double));
  } else if (view.ndim == 1 && view.itemsize == sizeof(float) && is_native(format, 'f')) {
    const auto* floats = static_cast<const float*>(view.buf);
    values.emplace(floats, floats + count);
  }
  PyBuffer_Release(&view);
  return values;
}

}  // namespace

PyResult<Samples> FromPy<Samples>::convert(PyObject* object) {
  if (auto values = read_float_buffer(object)) return Samples{std::move(*values)};
  auto values = detail::sequence_of<double>(object);
  if (!values) return Err{std::move(values).error()};
  return Samples{std::move(*values)};
}

}  // namespace zento::python::bind
