/*
 * Gives Python enum classes their behaviour: `EnumDecl` lists the numbered members, and the
 * `detail` functions provide `int()`, repr, equality, construction and the class attributes. Each
 * reads the number stored in the instance's `EnumValue` and looks names up in the declaration's
 * member list. `enum_add_members` must run once the type exists, since every other function works
 * on instances it or `enum_new` created.
 */
#include "python/bind/enum_class.h"

#include <fmt/format.h>

namespace zento::python::bind {

// A linear scan where the first member with the number wins; an empty view means no such member,
// which is how `has` tests membership.
std::string_view EnumDecl::name_of(std::uint8_t number) const {
  for (const EnumMember& member : members) {
    if (member.number == number) return member.name;
  }
  return {};
}

namespace detail {

std::uint8_t enum_number(PyObject* self) { return Instance<EnumValue>::of(self).value().number; }

std::uint8_t int_value(const EnumValue& value) { return value.number; }

PyObject* enum_to_int(PyObject* self) {
  return enter([&] { return to_py(enum_number(self)); });
}

PyObject* enum_repr(const EnumDecl& decl, PyObject* self) {
  return enter([&] {
    std::string text = fmt::format("{}.{}", decl.cls.name, decl.name_of(enum_number(self)));
    return to_py(text);
  });
}

PyObject* enum_compare(const EnumDecl& decl, PyObject* self, PyObject* other, int op) {
  return enter([&]() -> PyResult<Object> {
    // Ordering comparisons are declined, so `<` and `>` raise TypeError in Python.
    if (op != Py_EQ && op != Py_NE) return Object::borrow(Py_NotImplemented);
    auto type = type_object(decl.cls);
    if (!type) return Err{std::move(type).error()};
    // A failed conversion leaves -1 here, which the range check below turns into NotImplemented
    // instead of an error.
    long theirs = -1;
    if (PyObject_TypeCheck(other, *type)) {
      theirs = enum_number(other);
    } else {
      // Ints and objects with __index__; members of other enum classes have neither.
      theirs = PyLong_AsLong(other);
      if (theirs == -1 && PyErr_Occurred()) PyErr_Clear();
      // There is no wrap-around here, unlike the constructor: with a member numbered 3, comparing
      // it with 259 gives NotImplemented, so `==` is False.
      if (theirs < 0 || theirs > 255) return Object::borrow(Py_NotImplemented);
    }
    bool equal = enum_number(self) == theirs;
    return to_py(op == Py_EQ ? equal : !equal);
  });
}

PyObject* enum_new(const EnumDecl& decl, PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
  return enter([&]() -> PyResult<Object> {
    PyObject* bound[1];
    if (auto r = bind_tuple(decl.constructor, args, kwargs, bound); !r) return Err{std::move(r).error()};
    auto value = FromPy<std::int64_t>::convert(bound[0]);
    if (!value) return Err{argument_error(decl.constructor.params[0].name, std::move(value).error())};
    // The member that the value names modulo 256, or the member numbered 0.
    auto number = static_cast<std::uint8_t>(static_cast<std::uint64_t>(*value) & 0xFF);
    // For example, 258 masks to 2, and -1 masks to 255; if that number names no member, the
    // instance holds 0.
    return new_instance(subtype, EnumValue{decl.has(number) ? number : std::uint8_t{0}});
  });
}

PyResult<void> enum_add_members(const EnumDecl& decl, PyObject* type) {
  for (const EnumMember& member : decl.members) {
    // Every member is a separate instance of the class, created once here.
    auto object = new_instance(reinterpret_cast<PyTypeObject*>(type), EnumValue{member.number});
    if (!object) return Err{std::move(object).error()};
    std::string name(member.name);
    // The first failure stops the loop; attributes already set stay on the type.
    if (PyObject_SetAttrString(type, name.c_str(), object->get()) < 0) return Err{PyError::fetch()};
  }
  return {};
}

}  // namespace detail

}  // namespace zento::python::bind
