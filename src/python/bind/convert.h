// Conversions between Python objects and native values. FromPy<T>::convert takes a borrowed
// object and yields T or the exception the interpreter would raise (the entry adds the
// "argument '{name}': " prefix); to_py builds a new object from a native value. Each converter
// also names the Python type it takes or makes, as the type stub writes it (type_text()): the
// interface records take their parameter and result types from there.
#pragma once

#include "core/result.h"
#include "python/bind/error.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace zento::python::bind {

// The text of an integer that fits the C long but not the parameter.
inline constexpr std::string_view kOutOfRange = "out of range integral type conversion attempted";

// "'{type}' object is not an instance of '{class}'".
PyError not_an_instance(PyObject* object, std::string_view class_name);

template <class T>
struct FromPy;

namespace detail {
// The most items reserved before a sequence's items are read: its __len__ may claim far more
// than it yields, so larger sequences grow as their items arrive.
inline constexpr Py_ssize_t kReserveLimit = 1 << 16;

// PyLong_AsLong: ints and objects with __index__.
PyResult<std::int64_t> to_long(PyObject* object);
PyResult<std::uint64_t> to_u64(PyObject* object);
// Fails for a str, and for an object that is not a sequence; yields its length.
PyResult<Py_ssize_t> sequence_length(PyObject* object);

template <class T>
PyResult<std::vector<T>> sequence_of(PyObject* object) {
  auto length = sequence_length(object);
  if (!length) return Err{std::move(length).error()};
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(std::min(*length, kReserveLimit)));
  for (Py_ssize_t i = 0; i < *length; ++i) {
    Object item = Object::steal(PySequence_GetItem(object, i));
    if (!item) return Err{PyError::fetch()};
    auto value = FromPy<T>::convert(item.get());
    if (!value) return Err{std::move(value).error()};
    out.push_back(std::move(*value));
  }
  return out;
}
}  // namespace detail

// Unsigned integers narrower than the C long.
template <class T>
  requires(std::is_unsigned_v<T> && sizeof(T) < sizeof(long) && !std::is_same_v<T, bool>)
struct FromPy<T> {
  static std::string type_text() { return "int"; }
  static PyResult<T> convert(PyObject* object) {
    auto value = detail::to_long(object);
    if (!value) return Err{std::move(value).error()};
    if (*value < 0 || static_cast<std::uint64_t>(*value) > std::numeric_limits<T>::max()) {
      return Err{PyError::overflow_error(std::string(kOutOfRange))};
    }
    return static_cast<T>(*value);
  }
};

// Signed 64-bit, read as the interpreter reads a C long.
template <>
struct FromPy<std::int64_t> {
  static std::string type_text() { return "int"; }
  static PyResult<std::int64_t> convert(PyObject* object) { return detail::to_long(object); }
};

// Unsigned 64-bit and sizes: any int or object with __index__ from 0 to 2**64-1.
template <>
struct FromPy<std::uint64_t> {
  static std::string type_text() { return "int"; }
  static PyResult<std::uint64_t> convert(PyObject* object) { return detail::to_u64(object); }
};

template <>
struct FromPy<double> {
  static std::string type_text() { return "float"; }
  static PyResult<double> convert(PyObject* object);
};

// True, False and numpy's boolean scalars.
template <>
struct FromPy<bool> {
  static std::string type_text() { return "bool"; }
  static PyResult<bool> convert(PyObject* object);
};

template <>
struct FromPy<std::string> {
  static std::string type_text() { return "str"; }
  static PyResult<std::string> convert(PyObject* object);
};

// A byte string: bytes, bytearray, or any other sequence of ints from 0 to 255.
template <>
struct FromPy<std::vector<std::uint8_t>> {
  static std::string type_text() { return "typing.Sequence[int]"; }
  static PyResult<std::vector<std::uint8_t>> convert(PyObject* object);
};

template <class T>
  requires(!std::is_same_v<T, std::uint8_t>)
struct FromPy<std::vector<T>> {
  static std::string type_text() { return "typing.Sequence[" + FromPy<T>::type_text() + "]"; }
  static PyResult<std::vector<T>> convert(PyObject* object) { return detail::sequence_of<T>(object); }
};

// Any object, kept as it is.
template <>
struct FromPy<Object> {
  static std::string type_text() { return "typing.Any"; }
  static PyResult<Object> convert(PyObject* object) { return Object::borrow(object); }
};

// Absent (null) or None: empty.
template <class T>
struct FromPy<std::optional<T>> {
  static std::string type_text() { return "typing.Optional[" + FromPy<T>::type_text() + "]"; }
  static PyResult<std::optional<T>> convert(PyObject* object) {
    if (object == nullptr || object == Py_None) return std::optional<T>();
    auto value = FromPy<T>::convert(object);
    if (!value) return Err{std::move(value).error()};
    return std::optional<T>(std::move(*value));
  }
};

// A parameter whose default is a value rather than None: absent takes the default the body
// gives; anything passed, None included, converts as T.
template <class T>
struct Defaulted {
  std::optional<T> given;
  T or_default(T fallback) && { return given ? std::move(*given) : std::move(fallback); }
};

template <class T>
struct FromPy<Defaulted<T>> {
  static std::string type_text() { return FromPy<T>::type_text(); }
  static PyResult<Defaulted<T>> convert(PyObject* object) {
    if (object == nullptr) return Defaulted<T>{};
    auto value = FromPy<T>::convert(object);
    if (!value) return Err{std::move(value).error()};
    return Defaulted<T>{std::move(*value)};
  }
};

// Native value -> new Python object.
template <class T, class = void>
struct ToPy;

template <class T>
PyResult<Object> to_py(T&& value) {
  return ToPy<std::remove_cvref_t<T>>::convert(std::forward<T>(value));
}

namespace detail {
PyResult<Object> checked(PyObject* created);
}

template <>
struct ToPy<Object> {
  static std::string type_text() { return "typing.Any"; }
  static PyResult<Object> convert(Object value) { return value; }
};

template <>
struct ToPy<Unit> {
  static std::string type_text() { return "None"; }
  static PyResult<Object> convert(Unit) { return Object::borrow(Py_None); }
};

template <>
struct ToPy<bool> {
  static std::string type_text() { return "bool"; }
  static PyResult<Object> convert(bool value) { return Object::borrow(value ? Py_True : Py_False); }
};

template <class T>
struct ToPy<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string type_text() { return "int"; }
  static PyResult<Object> convert(T value) {
    if constexpr (std::is_signed_v<T>) return detail::checked(PyLong_FromLongLong(value));
    else return detail::checked(PyLong_FromUnsignedLongLong(value));
  }
};

template <class T>
struct ToPy<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static std::string type_text() { return "float"; }
  static PyResult<Object> convert(T value) { return detail::checked(PyFloat_FromDouble(static_cast<double>(value))); }
};

template <>
struct ToPy<std::string> {
  static std::string type_text() { return "str"; }
  static PyResult<Object> convert(const std::string& value) {
    return detail::checked(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
  }
};

// An absent value becomes None.
template <class T>
struct ToPy<std::optional<T>> {
  static std::string type_text() { return "typing.Optional[" + ToPy<T>::type_text() + "]"; }
  template <class V>
  static PyResult<Object> convert(V&& value) {
    if (!value) return Object::borrow(Py_None);
    return to_py(*std::forward<V>(value));
  }
};

template <class T>
struct ToPy<std::vector<T>> {
  static std::string type_text() { return "builtins.list[" + ToPy<T>::type_text() + "]"; }
  template <class V>
  static PyResult<Object> convert(V&& values) {
    Object list = Object::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return Err{PyError::fetch()};
    if constexpr (std::is_floating_point_v<T>) {
      // Signals run to millions of samples: no result wrapper per float.
      for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyFloat_FromDouble(static_cast<double>(values[i]));
        if (item == nullptr) return Err{PyError::fetch()};
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals the item
      }
      return list;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto item = [&] {
        if constexpr (std::is_rvalue_reference_v<V&&>) return to_py(std::move(values[i]));
        else return to_py(values[i]);
      }();
      if (!item) return Err{std::move(item).error()};
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item->release());  // steals the item
    }
    return list;
  }
};

// A tuple of converted items; the first failed item is the result.
template <class... Items>
PyResult<Object> tuple_of(PyResult<Items>... items) {
  static_assert((std::is_same_v<Items, Object> && ...));
  if ((items && ...)) return detail::checked(PyTuple_Pack(sizeof...(Items), items->get()...));
  std::optional<PyError> error;
  ((error || items ? void() : void(error.emplace(std::move(items).error()))), ...);
  return Err{std::move(*error)};
}

}  // namespace zento::python::bind
