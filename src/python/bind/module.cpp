/*
 * Registers each item of a list on a module object. A class's type object, or a new built-in
 * function object, becomes a module attribute, and its name is appended to the module's __all__.
 * When the module has no __all__, all_list creates it as an empty list. Items go in list order,
 * and registration stops at the first failure, so the items before it stay registered. Every
 * failing CPython call is reported as the PyError it left set.
 */
#include "python/bind/module.h"

#include "python/bind/convert.h"

namespace zento::python::bind {

namespace {

// The module's __all__, created empty when it has none.
PyResult<PyObject*> all_list(PyObject* module) {
  Object all = Object::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing attribute means "no __all__ yet"; any other error from the lookup propagates
    // unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Err{PyError::fetch()};
    PyErr_Clear();
    all = Object::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return Err{PyError::fetch()};
  }
  // An existing __all__ that is not a list fails the registration instead of being replaced.
  if (!PyList_Check(all.get())) return Err{not_an_instance(all.get(), "list")};
  // The pointer is borrowed once `all` drops its own reference.
  return all.get();  // the module keeps it alive
}

PyResult<void> add(PyObject* module, PyObject* name, PyObject* object) {
  auto all = all_list(module);
  if (!all) return Err{std::move(all).error()};
  // The name is appended to __all__ before the attribute is set.
  if (PyList_Append(*all, name) < 0 || PyObject_SetAttr(module, name, object) < 0) return Err{PyError::fetch()};
  return {};
}

PyResult<void> add_class(PyObject* module, const ClassDecl& decl) {
  auto type = type_object(decl);
  if (!type) return Err{std::move(type).error()};
  auto name = to_py(std::string(decl.name));
  if (!name) return Err{std::move(name).error()};
  return add(module, name->get(), reinterpret_cast<PyObject*>(*type));
}

PyResult<void> add_function(PyObject* module, const FunctionDecl& decl) {
  const Signature& sig = *decl.sig;
  // The function object points into its definition for as long as it lives: never freed.
  auto* name = new std::string(sig.name);
  auto* doc = new std::string(sig.internal_doc());
  auto* def = new PyMethodDef(method_def(decl, name->c_str(), doc->c_str()));
  Object module_name = Object::steal(PyModule_GetNameObject(module));
  if (!module_name) return Err{PyError::fetch()};
  Object function = Object::steal(PyCFunction_NewEx(def, module, module_name.get()));
  if (!function) return Err{PyError::fetch()};
  // The registered name is the one the function object reports, which comes from `name` through
  // its definition.
  Object function_name = Object::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!function_name) return Err{PyError::fetch()};
  return add(module, function_name.get(), function.get());
}

}  // namespace

PyResult<void> register_items(PyObject* module, std::span<const ModuleItem> items) {
  for (const ModuleItem& item : items) {
    // An enum item has `cls` set as well, so it is registered as its class; any item without `cls`
    // must carry a function.
    auto added = item.cls != nullptr ? add_class(module, *item.cls) : add_function(module, *item.function);
    // The first failure ends the loop, and later items are not registered.
    if (!added) return added;
  }
  return {};
}

}  // namespace zento::python::bind
