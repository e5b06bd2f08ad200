#include "python/signal/samples.h"

#include <bit>
#include <cstring>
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

// Whether the object exports one contiguous dimension of native float64 or float32 values: then
// `view` holds its buffer. Otherwise it converts item by item, as any other sequence.
bool float_buffer(PyObject* object, Py_buffer& view) {
  if (!PyObject_CheckBuffer(object)) return false;
  if (PyObject_GetBuffer(object, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    PyErr_Clear();
    return false;
  }
  const std::string_view format = view.format ? view.format : "B";
  if (view.ndim == 1 && ((view.itemsize == sizeof(double) && is_native(format, 'd'))
                         || (view.itemsize == sizeof(float) && is_native(format, 'f')))) {
    return true;
  }
  PyBuffer_Release(&view);
  return false;
}

std::size_t count_of(const Py_buffer& view) { return static_cast<std::size_t>(view.len / view.itemsize); }

// A float buffer's values as doubles; the buffer is released.
std::vector<double> copied(Py_buffer& view) {
  const std::size_t count = count_of(view);
  std::vector<double> values;
  if (view.itemsize == sizeof(double)) {
    values.resize(count);
    // An empty buffer may have no data pointer at all.
    if (count > 0) std::memcpy(values.data(), view.buf, count * sizeof(double));
  } else {
    const auto* floats = static_cast<const float*>(view.buf);
    values.assign(floats, floats + count);
  }
  PyBuffer_Release(&view);
  return values;
}

}  // namespace

PyResult<Samples> FromPy<Samples>::convert(PyObject* object) {
  if (Py_buffer view; float_buffer(object, view)) return Samples{copied(view)};
  auto values = detail::sequence_of<double>(object);
  if (!values) return Err{std::move(values).error()};
  return Samples{std::move(*values)};
}

PyResult<SampleView> FromPy<SampleView>::convert(PyObject* object) {
  SampleView samples;
  // Where the exporter fills it in: a buffer may point into its own description.
  auto view = std::make_unique<Py_buffer>();
  if (float_buffer(object, *view)) {
    if (view->itemsize == sizeof(double)) samples.buffer_.reset(view.release());
    else samples.converted_ = copied(*view);
    return samples;
  }
  auto values = detail::sequence_of<double>(object);
  if (!values) return Err{std::move(values).error()};
  samples.converted_ = std::move(*values);
  return samples;
}

}  // namespace zento::python::bind

namespace zento::python {

std::span<const double> SampleView::values() const {
  if (!buffer_) return converted_;
  // An empty buffer may have no data pointer at all.
  if (buffer_->len == 0) return {};
  return {static_cast<const double*>(buffer_->buf), bind::count_of(*buffer_)};
}

void SampleView::Release::operator()(Py_buffer* view) const {
  PyBuffer_Release(view);
  delete view;
}

}  // namespace zento::python
