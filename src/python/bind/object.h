// An owned reference to a Python object. It may be moved to and dropped on any thread: a drop
// without the interpreter lock is released at the next entry that holds it.
#pragma once

#include "python/bind/gil.h"

#include <utility>

namespace zento::python::bind {

class Object {
 public:
  Object() = default;
  // Takes over a new reference (null stays empty).
  static Object steal(PyObject* object) { return Object(object); }
  // Adds a reference; the interpreter lock must be held.
  static Object borrow(PyObject* object) {
    Py_XINCREF(object);
    return Object(object);
  }

  Object(Object&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Object& operator=(Object&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ~Object() { reset(); }

  // A second reference to the same object; the interpreter lock must be held.
  Object clone() const { return borrow(object_); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller.
  PyObject* release() { return std::exchange(object_, nullptr); }
  void reset() { release_reference(std::exchange(object_, nullptr)); }

 private:
  explicit Object(PyObject* object) : object_(object) {}

  PyObject* object_ = nullptr;
};

}  // namespace zento::python::bind
