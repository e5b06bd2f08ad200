// The per-instance borrow flag and the instance layout of every class of the module. A call
// borrows an object shared to read it or exclusively to change it, for the synchronous part of
// the call; a conflicting borrow fails instead of letting a re-entrant call see a half-done change.
// The flag is touched only with the interpreter lock held.
#pragma once

#include "python/bind/error.h"

#include <new>
#include <utility>

namespace zento::python::bind {

class BorrowFlag {
 public:
  PyResult<void> acquire_shared() {
    if (state_ < 0) return Err{PyError::runtime_error("Already mutably borrowed")};
    ++state_;
    return {};
  }
  void release_shared() { --state_; }
  PyResult<void> acquire_exclusive() {
    if (state_ != 0) return Err{PyError::runtime_error("Already borrowed")};
    state_ = -1;
    return {};
  }
  void release_exclusive() { state_ = 0; }

 private:
  int state_ = 0;  // > 0: shared borrows, -1: exclusive
};

struct InstanceHead {
  PyObject ob_base;
  BorrowFlag borrow;
};

// A Python object holding a native value. Standard layout, so a PyObject* to it can be cast back.
template <class T>
struct Instance {
  InstanceHead head;
  alignas(T) unsigned char storage[sizeof(T)];

  static Instance& of(PyObject* object) { return *reinterpret_cast<Instance*>(object); }
  T& value() { return *std::launder(reinterpret_cast<T*>(storage)); }
};

// A borrow of an instance, released when it goes out of scope. `Exclusive` picks the kind.
template <class T, bool Exclusive>
class Borrow {
 public:
  // Borrows `object`, which must be an instance wrapping T.
  static PyResult<Borrow> take(PyObject* object) {
    BorrowFlag& flag = Instance<T>::of(object).head.borrow;
    auto taken = Exclusive ? flag.acquire_exclusive() : flag.acquire_shared();
    if (!taken) return Err{std::move(taken).error()};
    return Borrow(object);
  }

  Borrow(Borrow&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Borrow& operator=(Borrow&&) = delete;
  ~Borrow() {
    if (object_ == nullptr) return;
    BorrowFlag& flag = Instance<T>::of(object_).head.borrow;
    if (Exclusive) flag.release_exclusive();
    else flag.release_shared();
  }

  using Value = std::conditional_t<Exclusive, T, const T>;
  Value& operator*() const { return Instance<T>::of(object_).value(); }
  Value* operator->() const { return &**this; }
  PyObject* object() const { return object_; }

 private:
  explicit Borrow(PyObject* object) : object_(object) {}

  PyObject* object_;
};

template <class T>
using Shared = Borrow<T, false>;
template <class T>
using Mut = Borrow<T, true>;

}  // namespace zento::python::bind
