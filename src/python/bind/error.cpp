/*
 * Builds and inspects `PyError` values and turns Python objects into text. `fetch` takes the
 * pending exception off the thread, while `into_exception` and `restore` put an error back as a
 * raised exception. A native-made error becomes an exception object only when one of those two is
 * called.
 */
#include "python/bind/error.h"

#include "python/bind/panic.h"

namespace zento::python::bind {

PyError PyError::fetch() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // An empty error indicator still yields an error value, a RuntimeError, instead of nothing.
  if (type == nullptr) return runtime_error("a Python call failed without setting an exception");
  PyErr_NormalizeException(&type, &value, &traceback);
  // Only the value is kept, so the traceback is attached to it; without this, the traceback would
  // be lost once it is released below.
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  Object exception = Object::steal(value);

  PyObject* panic = panic_exception_type();
  if (panic != nullptr && PyObject_TypeCheck(exception.get(), reinterpret_cast<PyTypeObject*>(panic))) {
    // Rethrown as a C++ exception instead of returned, so callers never get it as a `PyError`.
    throw Panic(str_of(exception.get()));
  }
  return PyError(std::move(exception));
}

PyObject* PyError::type() const {
  return value_ ? reinterpret_cast<PyObject*>(Py_TYPE(value_.get())) : type_;
}

std::string PyError::message() const { return value_ ? str_of(value_.get()) : message_; }

std::string PyError::describe() const {
  return type_name(reinterpret_cast<PyTypeObject*>(type())) + ": " + message();
}

Object PyError::into_exception() && {
  if (value_) return std::move(value_);
  // "replace" keeps invalid UTF-8 in the message from making the text fail to decode.
  PyObject* text = PyUnicode_DecodeUTF8(message_.data(), static_cast<Py_ssize_t>(message_.size()), "replace");
  PyObject* exception = text == nullptr ? nullptr : PyObject_CallFunctionObjArgs(type_, text, nullptr);
  Py_XDECREF(text);
  // If the text or the call to the type fails, the error of that failure is returned in its place.
  if (exception == nullptr) return std::move(fetch().value_);
  return Object::steal(exception);
}

void PyError::restore() && {
  Object exception = std::move(*this).into_exception();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception.get()));
  // PyErr_Restore takes over one reference to each argument: the type is borrowed and so gets one,
  // the exception is released to it, and the traceback is already a new reference.
  Py_INCREF(type);
  PyObject* traceback = PyException_GetTraceback(exception.get());
  PyErr_Restore(type, exception.release(), traceback);
}

std::string str_of(PyObject* object) {
  // A null object is treated as the result of a failed call, so its pending error is cleared.
  if (object == nullptr) {
    PyErr_Clear();
    return "<unknown>";
  }
  // A str is used directly, with its own reference so the single decref below fits both branches.
  PyObject* text = PyUnicode_Check(object) ? (Py_INCREF(object), object) : PyObject_Str(object);
  Py_ssize_t size = 0;
  const char* data = text == nullptr ? nullptr : PyUnicode_AsUTF8AndSize(text, &size);
  std::string out = data == nullptr ? "<str() failed>" : std::string(data, static_cast<std::size_t>(size));
  if (data == nullptr) PyErr_Clear();
  Py_XDECREF(text);
  return out;
}

std::string type_name(PyTypeObject* type) {
  // A null name from a failed lookup becomes "<unknown>" through `str_of`.
  PyObject* name = PyType_GetQualName(type);
  std::string out = str_of(name);
  Py_XDECREF(name);
  return out;
}

std::string type_name_of(PyObject* object) { return type_name(Py_TYPE(object)); }

}  // namespace zento::python::bind
