// Signal samples as a parameter: any sequence other than a str whose items convert with float(),
// read directly when the object exports a contiguous one-dimensional buffer of native float64 or
// float32 values (numpy arrays of either type, array('d'), array('f')), without touching an item.
// Every way gives the same values for the same numbers.
#pragma once

#include "python/bind/convert.h"

#include <vector>

namespace zento::python {

struct Samples {
  std::vector<double> values;
};

}  // namespace zento::python

namespace zento::python::bind {

template <>
struct FromPy<Samples> {
  static std::string type_text() {
    return "typing.Union[typing.Sequence[float], "
           "numpy.typing.NDArray[typing.Union[numpy.floating[typing.Any], numpy.integer[typing.Any]]]]";
  }
  static PyResult<Samples> convert(PyObject* object);
};

}  // namespace zento::python::bind
