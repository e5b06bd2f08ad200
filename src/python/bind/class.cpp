/*
 * Builds the interpreter's heap type for each ClassDecl on first need and caches it in the
 * declaration. create_type copies names and docstrings into a TypeStorage that is never freed,
 * builds the method and property tables with their terminating entries, adds only the slots the
 * declaration sets, and creates the type from a spec. type_object publishes the result through the
 * declaration's atomic cache so that every caller sees one type. check_instance uses that type for
 * the class check that argument converters rely on.
 */
#include "python/bind/class.h"

#include "python/bind/convert.h"

#include <fmt/format.h>

#include <deque>
#include <string>
#include <vector>

namespace zento::python::bind {

namespace {

// What a type object points into for the life of the process: its name, methods and properties.
struct TypeStorage {
  std::string qualified_name;
  // A deque keeps references to earlier elements valid when more are appended, so the c_str
  // pointers handed to the method and property tables stay good while later names are added.
  std::deque<std::string> strings;  // names and docstrings
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> properties;
};

// The interpreter reads the part before "\n--\n\n" as the text signature, so a class with a
// constructor shows its parameters in help().
std::string class_doc(const ClassDecl& decl) {
  if (decl.constructor == nullptr) return std::string(decl.doc);
  return decl.constructor->text_signature(decl.name) + "\n--\n\n" + std::string(decl.doc);
}

PyResult<PyTypeObject*> create_type(const ClassDecl& decl) {
  auto* storage = new TypeStorage();  // never freed: the type object refers to it
  storage->qualified_name = fmt::format("{}.{}", decl.module, decl.name);
  auto keep = [storage](std::string_view text) { return storage->strings.emplace_back(text).c_str(); };
  for (const FunctionDecl& method : decl.methods) {
    storage->methods.push_back(method_def(method, keep(method.sig->name), keep(method.sig->internal_doc())));
  }
  // The all-null entry ends the table; the interpreter stops reading methods at the first entry
  // without a name.
  storage->methods.push_back({nullptr, nullptr, 0, nullptr});
  for (const PropertyDecl& property : decl.properties) {
    storage->properties.push_back({keep(property.name), property.get.entry, property.set, keep(property.doc), nullptr});
  }
  storage->properties.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});

  std::string doc = class_doc(decl);
  std::vector<PyType_Slot> slots;
  // Null functions are skipped, so a declaration that sets no repr or compare keeps the
  // interpreter's default slot.
  auto add = [&](int slot, auto* function) {
    if (function != nullptr) slots.push_back({slot, reinterpret_cast<void*>(function)});
  };
  if (!doc.empty()) slots.push_back({Py_tp_doc, doc.data()});  // copied by the interpreter
  add(Py_tp_new, decl.construct.entry);
  add(Py_tp_dealloc, decl.layout.dealloc);
  add(Py_tp_repr, decl.repr);
  add(Py_nb_int, decl.to_int);
  add(Py_tp_richcompare, decl.compare);
  add(Py_am_aiter, decl.aiter);
  add(Py_am_anext, decl.anext);
  slots.push_back({Py_tp_methods, storage->methods.data()});
  slots.push_back({Py_tp_getset, storage->properties.data()});
  slots.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT;
  // Without a tp_new, calling the class from Python raises TypeError.
  if (decl.construct.entry == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec spec{storage->qualified_name.c_str(), static_cast<int>(decl.layout.size), 0, flags, slots.data()};
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) return Err{PyError::fetch()};
  if (decl.add_class_attributes != nullptr) {
    // On failure the only reference to the new type is dropped, and the cache is left empty.
    if (auto added = decl.add_class_attributes(type); !added) {
      Py_DECREF(type);
      return Err{std::move(added).error()};
    }
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

PyMethodDef method_def(const FunctionDecl& decl, const char* name, const char* doc) {
  if (decl.noargs != nullptr) {
    return {name, decl.noargs, METH_NOARGS | (decl.sig->kind == CallKind::StaticMethod ? METH_STATIC : 0), doc};
  }
  int flags = METH_FASTCALL | METH_KEYWORDS | (decl.sig->kind == CallKind::StaticMethod ? METH_STATIC : 0);
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decl.fast)), flags, doc};
}

TypeTexts constructor_type_texts(const ClassDecl& decl) {
  return decl.constructor->type_texts(decl.construct.converter_types());
}

PyResult<PyTypeObject*> type_object(const ClassDecl& decl) {
  // The acquire load pairs with the acq_rel exchange below, so a thread that finds the pointer
  // also sees the fully built type.
  if (PyTypeObject* cached = decl.type_cache.load(std::memory_order_acquire)) return cached;
  auto created = create_type(decl);
  if (!created) return created;
  // Creating a type runs Python code, during which another thread may have created it too; the
  // first one stored is the one everybody uses.
  PyTypeObject* expected = nullptr;
  // A thread that loses the race drops its own type; `expected` then holds the winner's, which is
  // returned.
  if (!decl.type_cache.compare_exchange_strong(expected, *created, std::memory_order_acq_rel)) {
    Py_DECREF(*created);
    return expected;
  }
  return *created;
}

PyResult<PyObject*> check_instance(const ClassDecl& decl, PyObject* object) {
  auto type = type_object(decl);
  if (!type) return Err{std::move(type).error()};
  if (PyObject_TypeCheck(object, *type)) return object;
  // None gets its own wording instead of the generic "'NoneType' object is not an instance" text.
  if (object == Py_None) return Err{PyError::type_error(fmt::format("'None' is not an instance of '{}'", decl.name))};
  return Err{not_an_instance(object, decl.name)};
}

}  // namespace zento::python::bind
