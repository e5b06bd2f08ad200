#include "python/eeg_batch_dict.h"

#include "python/bind/convert.h"

#include <utility>

namespace zento::python {

bind::PyResult<bind::Object> eeg_batch_dict(const data::EegBatch& batch) {
  std::size_t cols = batch.row_count() == 0 ? 0 : batch.row(0).size();
  bind::Object dict = bind::Object::steal(PyDict_New());
  if (!dict) return Err{bind::PyError::fetch()};
  std::pair<const char*, bind::PyResult<bind::Object>> items[] = {
      {"sequence_numbers", bind::to_py(batch.sequence_numbers)},
      {"lsl_timestamps", bind::to_py(batch.lsl_timestamps)},
      {"channels", bind::to_py(batch.values)},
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
