// The enum classes: one pattern for all of them. A member is an instance holding its number; the
// class attributes are members created once with the class. The constructor maps any integer to
// a member (modulo 256, unknown numbers to the member numbered 0); == and != compare numbers, also
// with plain ints; there is no hash, so members are unhashable.
#pragma once

#include "python/bind/class.h"
#include "python/bind/convert.h"
#include "python/bind/entry.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zento::python::bind {

struct EnumMember {
  std::string_view name;
  std::uint8_t number;
};

// The native value of every enum instance.
struct EnumValue {
  std::uint8_t number;
};

inline constexpr Param kEnumValueParams[] = {{"value"}};

struct EnumDecl {
  std::span<const EnumMember> members;
  Signature constructor;  // "Name.__new__(value)"; unused when the class has no constructor
  ClassDecl cls;

  std::string_view name_of(std::uint8_t number) const;
  bool has(std::uint8_t number) const { return !name_of(number).empty(); }
};

namespace detail {

PyObject* enum_to_int(PyObject* self);
PyObject* enum_compare(const EnumDecl& decl, PyObject* self, PyObject* other, int op);
PyObject* enum_repr(const EnumDecl& decl, PyObject* self);
PyResult<void> enum_add_members(const EnumDecl& decl, PyObject* type);
std::uint8_t enum_number(PyObject* self);
std::uint8_t int_value(const EnumValue& value);

template <const EnumDecl& E>
PyObject* repr_of(PyObject* self) {
  return enum_repr(E, self);
}
template <const EnumDecl& E>
PyObject* compare_of(PyObject* self, PyObject* other, int op) {
  return enum_compare(E, self, other, op);
}
template <const EnumDecl& E>
PyResult<void> members_of(PyObject* type) {
  return enum_add_members(E, type);
}
PyObject* enum_new(const EnumDecl& decl, PyTypeObject* subtype, PyObject* args, PyObject* kwargs);
template <const EnumDecl& E>
PyObject* new_of(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
  return enum_new(E, subtype, args, kwargs);
}
// The constructor reads its value as a signed 64-bit integer and makes a member of the class.
template <const EnumDecl& E>
TypeTexts constructor_types_of() {
  return {{FromPy<std::int64_t>::type_text()}, std::string(E.cls.name)};
}

inline constexpr PropertyDecl kIntValue[] = {{"int_value", {}, get<&int_value>()}};

}  // namespace detail

enum class EnumConstructor { None, FromValue };

// The declaration of an enum class; `E` is the object being declared.
template <const EnumDecl& E>
constexpr EnumDecl make_enum(std::string_view name, std::string_view module, std::span<const EnumMember> members,
                             EnumConstructor constructor) {
  bool with_constructor = constructor == EnumConstructor::FromValue;
  return EnumDecl{
      .members = members,
      .constructor = {name, "__new__", CallKind::Constructor, kEnumValueParams},
      .cls = {
          .name = name,
          .module = module,
          .layout = layout_of<EnumValue, InForkedChild::Works>(),
          .constructor = with_constructor ? &E.constructor : nullptr,
          .construct = with_constructor ? ConstructorDecl{&detail::new_of<E>, &detail::constructor_types_of<E>}
                                        : ConstructorDecl{},
          .properties = with_constructor ? std::span<const PropertyDecl>(detail::kIntValue) : std::span<const PropertyDecl>(),
          .repr = &detail::repr_of<E>,
          .to_int = &detail::enum_to_int,
          .compare = &detail::compare_of<E>,
          .add_class_attributes = &detail::members_of<E>,
      },
  };
}

// An enum argument: only an instance of the class is accepted (a plain int is refused).
template <const EnumDecl& E>
struct EnumArg {
  std::uint8_t number;
};

template <const EnumDecl& E>
struct FromPy<EnumArg<E>> {
  static std::string type_text() { return std::string(E.cls.name); }
  static PyResult<EnumArg<E>> convert(PyObject* object) {
    auto checked = check_instance(E.cls, object);
    if (!checked) return Err{std::move(checked).error()};
    return EnumArg<E>{detail::enum_number(object)};
  }
};

}  // namespace zento::python::bind
