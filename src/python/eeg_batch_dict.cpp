#include "python/eeg_batch_dict.h"

#include "python/bind/convert.h"

#include <span>
#include <utility>

namespace zento::python {

namespace {

// The array module's type and its two methods used here; imported at the first batch and kept
// for the life of the process. Only touched with the interpreter lock held.
struct ArrayModule {
  PyObject* type;
  PyObject* frombytes;
  PyObject* tolist;
};
ArrayModule* ARRAY_MODULE = nullptr;

bind::PyResult<const ArrayModule*> array_module() {
  if (ARRAY_MODULE != nullptr) return ARRAY_MODULE;
  bind::Object module = bind::Object::steal(PyImport_ImportModule("array"));
  if (!module) return Err{bind::PyError::fetch()};
  bind::Object type = bind::Object::steal(PyObject_GetAttrString(module.get(), "array"));
  if (!type) return Err{bind::PyError::fetch()};
  bind::Object frombytes = bind::Object::steal(PyObject_GetAttrString(type.get(), "frombytes"));
  if (!frombytes) return Err{bind::PyError::fetch()};
  bind::Object tolist = bind::Object::steal(PyObject_GetAttrString(type.get(), "tolist"));
  if (!tolist) return Err{bind::PyError::fetch()};
  // The import may have let another thread in, which then set it first.
  if (ARRAY_MODULE == nullptr) ARRAY_MODULE = new ArrayModule{type.release(), frombytes.release(), tolist.release()};
  return ARRAY_MODULE;
}

// A list of Python numbers from native ones, built by the array module's tolist(), which creates
// the items in a C loop: about four times faster than one limited-API call per item.
template <class T>
bind::PyResult<bind::Object> list_of(std::span<const T> values, const char* typecode) {
  auto array = array_module();
  if (!array) return Err{std::move(array).error()};
  bind::Object items = bind::Object::steal(PyObject_CallFunction((*array)->type, "s", typecode));
  if (!items) return Err{bind::PyError::fetch()};
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  bind::Object memory = bind::Object::steal(PyMemoryView_FromMemory(
      const_cast<char*>(reinterpret_cast<const char*>(values.data())), static_cast<Py_ssize_t>(values.size_bytes()),
      PyBUF_READ));
  if (!memory) return Err{bind::PyError::fetch()};
  bind::Object filled =
      bind::Object::steal(PyObject_CallFunctionObjArgs((*array)->frombytes, items.get(), memory.get(), nullptr));
  if (!filled) return Err{bind::PyError::fetch()};
  return bind::detail::checked(PyObject_CallFunctionObjArgs((*array)->tolist, items.get(), nullptr));
}

}  // namespace

bind::PyResult<bind::Object> eeg_batch_dict(const data::EegBatch& batch) {
  static_assert(sizeof(unsigned int) == sizeof(std::uint32_t) && sizeof(float) == 4 && sizeof(double) == 8);
  std::size_t cols = batch.row_count() == 0 ? 0 : batch.row(0).size();
  bind::Object dict = bind::Object::steal(PyDict_New());
  if (!dict) return Err{bind::PyError::fetch()};
  std::pair<const char*, bind::PyResult<bind::Object>> items[] = {
      {"sequence_numbers", list_of(std::span(batch.sequence_numbers), "I")},
      {"lsl_timestamps", list_of(std::span(batch.lsl_timestamps), "d")},
      {"channels", list_of(std::span(batch.values), "f")},
      {"rows", bind::to_py(batch.row_count())},
      {"cols", bind::to_py(cols)},
  };
  for (auto& [key, value] : items) {
    if (!value) return Err{std::move(value).error()};
    if (PyDict_SetItemString(dict.get(), key, value->get()) < 0) return Err{bind::PyError::fetch()};
  }
  return dict;
}

}  // namespace zento::python
