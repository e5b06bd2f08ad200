// Signal samples as a parameter: any sequence other than a str whose items convert with float(),
// read directly when the object exports a contiguous one-dimensional buffer of native float64 or
// float32 values (numpy arrays of either type, array('d'), array('f')), without touching an item.
// Every way gives the same values for the same numbers.
#pragma once

#include "python/bind/convert.h"

#include <memory>
#include <span>
#include <vector>

namespace zento::python {

struct Samples {
  std::vector<double> values;
};

// Samples for a function that only reads them: where they lie when the object exports a
// contiguous one-dimensional buffer of native float64 values (the buffer is held until the
// argument goes, with the interpreter lock), converted as Samples otherwise.
class SampleView {
 public:
  std::span<const double> values() const;

 private:
  friend struct bind::FromPy<SampleView>;
  struct Release {
    void operator()(Py_buffer* view) const;
  };
  std::unique_ptr<Py_buffer, Release> buffer_;  // the exporter's buffer the values lie in, if any
  std::vector<double> converted_;               // the values otherwise
};

}  // namespace zento::python

namespace zento::python::bind {

template <>
struct FromPy<Samples> {
  static std::string type_text() {
    return "typing.Union[typing.Sequence[float], _SampleArray]";
  }
  static PyResult<Samples> convert(PyObject* object);
};

template <>
struct FromPy<SampleView> {
  static std::string type_text() { return FromPy<Samples>::type_text(); }
  static PyResult<SampleView> convert(PyObject* object);
};

}  // namespace zento::python::bind
