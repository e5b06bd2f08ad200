// Declarations of the module's classes and functions, and the type objects made from them. A
// class is declared once, as a table (name, module, docstring, constructor, methods, properties,
// slots); the same table yields its type object and its interface record for the type stub.
#pragma once

#include "python/bind/borrow.h"
#include "python/bind/error.h"
#include "python/bind/fork_guard.h"
#include "python/bind/signature.h"

#include <atomic>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zento::python::bind {

// The module part of the classes that belong to the module; the other classes are "builtins".
inline constexpr std::string_view kModuleName = "zento_sdk._zento_sdk";
inline constexpr std::string_view kBuiltins = "builtins";

using FastEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// A module function or a method. Exactly one entry is set: `noargs` for a callee without
// parameters, `fast` for one with parameters.
struct FunctionDecl {
  const Signature* sig;
  PyCFunction noargs = nullptr;
  FastEntry fast = nullptr;
  TypeTexts (*converter_types)() = nullptr;

  TypeTexts type_texts() const { return sig->type_texts(converter_types()); }
};

// A constructor: the type slot, and the texts its converters give.
struct ConstructorDecl {
  newfunc entry = nullptr;
  TypeTexts (*converter_types)() = nullptr;
};

// A property's getter, and the text of the type its converter makes.
struct GetterDecl {
  getter entry;
  std::string (*type_text)();
};

// The interpreter's method definition of a function; `name` and `doc` must outlive it.
PyMethodDef method_def(const FunctionDecl& decl, const char* name, const char* doc);

struct PropertyDecl {
  std::string_view name;
  std::string_view type;  // hand-written type text; empty: the getter's converter's
  GetterDecl get;
  setter set = nullptr;   // null: read-only
  std::string_view doc = {};

  std::string type_text() const { return type.empty() ? get.type_text() : std::string(type); }
};

// Size and destructor of the instances of a class wrapping T.
struct InstanceLayout {
  std::size_t size;
  destructor dealloc;
};

template <class T, InForkedChild F>
void dealloc_instance(PyObject* self) {
  GilScope scope;
  PyTypeObject* type = Py_TYPE(self);
  // In a forked child, a value that reaches the module's process-wide state is left undestroyed:
  // its destructor may take a lock that a thread of the parent held at the fork.
  if (F == InForkedChild::Works || !in_forked_child()) Instance<T>::of(self).value().~T();
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

// `F`: whether the value's destructor touches nothing but the value (fork_guard.h).
template <class T, InForkedChild F = InForkedChild::Refuses>
constexpr InstanceLayout layout_of() {
  return {sizeof(Instance<T>), &dealloc_instance<T, F>};
}

struct ClassDecl {
  std::string_view name;
  std::string_view module;
  InstanceLayout layout;
  std::string_view doc = {};             // class docstring, after the text signature
  const Signature* constructor = nullptr;  // null: calling the class raises TypeError
  ConstructorDecl construct = {};
  std::span<const FunctionDecl> methods = {};
  std::span<const PropertyDecl> properties = {};
  reprfunc repr = nullptr;
  unaryfunc to_int = nullptr;
  richcmpfunc compare = nullptr;
  unaryfunc aiter = nullptr;
  unaryfunc anext = nullptr;
  std::string_view anext_type = {};  // type text of what `anext` returns, for the type stub
  // Sets class attributes once the type exists (the members of an enum).
  PyResult<void> (*add_class_attributes)(PyObject* type) = nullptr;

  // The type object, created on first need and kept for the life of the process.
  mutable std::atomic<PyTypeObject*> type_cache{nullptr};
};

// The type texts of a class's constructor for its interface record.
TypeTexts constructor_type_texts(const ClassDecl& decl);

// The type object of a class (a borrowed reference that stays valid until the process ends).
PyResult<PyTypeObject*> type_object(const ClassDecl& decl);

// The class check: `object` itself if it is an instance of the class (or of a subtype), else
// TypeError "'{type}' object is not an instance of '{class}'" ("'None' is not an instance of ...").
PyResult<PyObject*> check_instance(const ClassDecl& decl, PyObject* object);

// A new instance of `type` holding `value`.
template <class T>
PyResult<Object> new_instance(PyTypeObject* type, T value) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* object = alloc(type, 0);  // zero-filled: the borrow flag starts free
  if (object == nullptr) return Err{PyError::fetch()};
  new (Instance<T>::of(object).storage) T(std::move(value));
  return Object::steal(object);
}

template <class T>
PyResult<Object> new_instance(const ClassDecl& decl, T value) {
  auto type = type_object(decl);
  if (!type) return Err{std::move(type).error()};
  return new_instance<T>(*type, std::move(value));
}

// The class that wraps T; each wrapped type specialises it.
template <class T>
const ClassDecl& class_of();

}  // namespace zento::python::bind
