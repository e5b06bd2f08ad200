// Registration of classes and functions on the module object, in the order of one list: each
// adds its object as a module attribute and its name to __all__.
#pragma once

#include "python/bind/class.h"
#include "python/bind/enum_class.h"

#include <span>

namespace zento::python::bind {

// One entry of the registration order: a class or a function.
struct ModuleItem {
  constexpr ModuleItem(const ClassDecl& decl) : cls(&decl) {}
  constexpr ModuleItem(const EnumDecl& decl) : cls(&decl.cls), enumeration(&decl) {}
  constexpr ModuleItem(const FunctionDecl& decl) : function(&decl) {}

  const ClassDecl* cls = nullptr;
  const EnumDecl* enumeration = nullptr;  // set for an enum class, beside `cls`
  const FunctionDecl* function = nullptr;
};

PyResult<void> register_items(PyObject* module, std::span<const ModuleItem> items);

}  // namespace zento::python::bind
