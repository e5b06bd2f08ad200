/*
 * Holds the converters whose bodies live out of line, plus their helpers. Integer and float reads
 * turn the interpreter's "-1 with an error set" convention into Err. Bool accepts only the two
 * singletons and numpy booleans. A str becomes UTF-8, and bytes-like input is copied directly or
 * read item by item.
 */
#include "python/bind/convert.h"

#include <fmt/format.h>

namespace zento::python::bind {

namespace {

// numpy's boolean scalar type is numpy.bool_ (numpy.bool from numpy 2 on).
bool is_numpy_bool(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  // A failed lookup is cleared so that the check answers false instead of leaving an exception
  // pending.
  Object module = Object::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  if (!PyUnicode_Check(module.get()) || str_of(module.get()) != "numpy") return false;
  std::string name = type_name(type);
  return name == "bool_" || name == "bool";
}

}  // namespace

PyError not_an_instance(PyObject* object, std::string_view class_name) {
  return PyError::type_error(fmt::format("'{}' object is not an instance of '{}'", type_name_of(object), class_name));
}

namespace detail {

PyResult<std::int64_t> to_long(PyObject* object) {
  // A result of -1 is also a valid value, so only PyErr_Occurred tells a real -1 from a failure.
  long value = PyLong_AsLong(object);
  if (value == -1 && PyErr_Occurred()) return Err{PyError::fetch()};
  return static_cast<std::int64_t>(value);
}

PyResult<std::uint64_t> to_u64(PyObject* object) {
  // Going through __index__ first lets objects other than int convert; a negative value or 2**64
  // then raises OverflowError.
  Object index = Object::steal(PyNumber_Index(object));
  if (!index) return Err{PyError::fetch()};
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return Err{PyError::fetch()};
  return static_cast<std::uint64_t>(value);
}

PyResult<Py_ssize_t> sequence_length(PyObject* object) {
  // A str is a sequence, but it is refused so that "abc" never becomes a list of items.
  if (PyUnicode_Check(object)) {
    return Err{PyError::type_error("'str' object cannot be taken as a sequence")};
  }
  if (!PySequence_Check(object)) return Err{not_an_instance(object, "Sequence")};
  Py_ssize_t length = PySequence_Size(object);
  if (length < 0) return Err{PyError::fetch()};
  return length;
}

PyResult<Object> checked(PyObject* created) {
  if (created == nullptr) return Err{PyError::fetch()};
  return Object::steal(created);
}

}  // namespace detail

PyResult<double> FromPy<double>::convert(PyObject* object) {
  double value = PyFloat_AsDouble(object);
  // -1.0 is a legal float, so the error indicator decides.
  if (value == -1.0 && PyErr_Occurred()) return Err{PyError::fetch()};
  return value;
}

PyResult<bool> FromPy<bool>::convert(PyObject* object) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  // Ints are refused here: 1 is neither Py_True nor a numpy bool, so passing 1 raises TypeError.
  if (is_numpy_bool(object)) {
    int truth = PyObject_IsTrue(object);
    if (truth < 0) return Err{PyError::fetch()};
    return truth == 1;
  }
  return Err{not_an_instance(object, "bool")};
}

PyResult<std::string> FromPy<std::string>::convert(PyObject* object) {
  if (!PyUnicode_Check(object)) return Err{not_an_instance(object, "str")};
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  // The size excludes the terminator, and embedded NUL characters are kept.
  if (data != nullptr) return std::string(data, static_cast<std::size_t>(size));
  PyError failed = PyError::fetch();
  // A str that UTF-8 cannot hold (a lone surrogate) is an argument of the wrong kind, refused as
  // every other one is, with the parameter's name.
  if (failed.is_exactly(PyExc_UnicodeEncodeError)) return Err{PyError::type_error(failed.message())};
  return Err{std::move(failed)};
}

PyResult<std::vector<std::uint8_t>> FromPy<std::vector<std::uint8_t>>::convert(PyObject* object) {
  if (PyBytes_Check(object)) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AsString(object));
    return std::vector<std::uint8_t>(data, data + PyBytes_Size(object));
  }
  if (PyByteArray_Check(object)) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(PyByteArray_AsString(object));
    return std::vector<std::uint8_t>(data, data + PyByteArray_Size(object));
  }
  // Each item converts as uint8_t, so an item of 256 fails with the out-of-range OverflowError.
  return detail::sequence_of<std::uint8_t>(object);
}

}  // namespace zento::python::bind
