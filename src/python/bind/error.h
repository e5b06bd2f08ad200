// A Python exception carried as a value. One made by native code holds an exception type and a
// text and may be built and dropped on any thread; the exception object is created only when it
// is raised. One fetched from the interpreter holds the exception object itself.
#pragma once

#include "core/result.h"
#include "python/bind/object.h"

#include <string>

namespace zento::python::bind {

class PyError {
 public:
  // `type` is an exception type that lives as long as the process (PyExc_* or a cached type).
  PyError(PyObject* type, std::string message) : type_(type), message_(std::move(message)) {}

  static PyError type_error(std::string message) { return {PyExc_TypeError, std::move(message)}; }
  static PyError overflow_error(std::string message) { return {PyExc_OverflowError, std::move(message)}; }
  static PyError runtime_error(std::string message) { return {PyExc_RuntimeError, std::move(message)}; }

  // An exception object that is already made.
  static PyError from_exception(Object exception) { return PyError(std::move(exception)); }

  // Takes the exception set on this thread (the interpreter lock is held). A panic exception that
  // Python code caught and handed back is not an error value: it resumes as a Panic.
  static PyError fetch();

  // The exception's type (borrowed). Needs the interpreter lock for a fetched exception.
  PyObject* type() const;
  bool is_exactly(PyObject* type) const { return this->type() == type; }
  // str() of the exception.
  std::string message() const;
  // "TypeName: message", the text form that log records show.
  std::string describe() const;

  // The exception object; creating it may fail, which yields the exception of that failure.
  Object into_exception() &&;
  // Sets the exception as the one being raised on this thread.
  void restore() &&;

 private:
  explicit PyError(Object value) : value_(std::move(value)) {}

  PyObject* type_ = nullptr;
  std::string message_;
  Object value_;
};

template <class T>
using PyResult = Result<T, PyError>;

// The text of a str object, or of str(object) for any other object; never fails.
std::string str_of(PyObject* object);
// The __qualname__ of a type, as the interpreter's messages name it; of an object's type.
std::string type_name(PyTypeObject* type);
std::string type_name_of(PyObject* object);

}  // namespace zento::python::bind
