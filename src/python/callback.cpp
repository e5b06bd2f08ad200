#include "python/callback.h"

#include "core/impedance_callback_hook.h"
#include "core/log.h"
#include "python/bind/entry.h"
#include "python/bind/finalize.h"

#include <fmt/format.h>

#include <string_view>

namespace zento::python {

constinit const core::Lazy<PyCallbackSlot> EEG_DATA_CALLBACK{[] { return new PyCallbackSlot(); }};
constinit const core::Lazy<PyCallbackSlot> IMU_DATA_CALLBACK{[] { return new PyCallbackSlot(); }};
constinit const core::Lazy<PyCallbackSlot> IMP_DATA_CALLBACK{[] { return new PyCallbackSlot(); }};
constinit const core::Lazy<PyCallbackSlot> MSG_RESP_CALLBACK{[] { return new PyCallbackSlot(); }};

namespace {

constexpr std::string_view kTarget = "zento_sdk::python::callback";

using bind::Object;
using bind::PyError;
using bind::PyResult;

// Calls the slot's callable with the arguments that `make_args` builds, all with the interpreter
// lock. A failure is logged with `failure_text` ("{}" is the exception), or dropped when that is
// empty; it never reaches the caller.
template <class MakeArgs>
void deliver(const PyCallbackSlot& slot, MakeArgs&& make_args, std::string_view failure_text) {
  bind::with_python([&] {
    auto report = [&](const std::string& error) {
      if (!failure_text.empty()) ZLOG_ERROR(kTarget, fmt::runtime(failure_text), error);
    };
    try {
      Object callable = slot.get();
      if (!callable) return;
      PyResult<Object> args = make_args();
      if (!args) return report(args.error().describe());
      Object result = Object::steal(PyObject_CallObject(callable.get(), args->get()));
      if (!result) report(PyError::fetch().describe());
    } catch (const bind::Panic& panic) {
      report(fmt::format("PanicException: {}", panic.what()));
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      report(bind::panic_message(std::current_exception()));
    }
  });
}

PyResult<Object> tuple_of(PyResult<Object> first) {
  if (!first) return first;
  return bind::detail::checked(PyTuple_Pack(1, first->get()));
}

PyResult<Object> tuple_of(PyResult<Object> first, PyResult<Object> second) {
  if (!first) return first;
  if (!second) return second;
  return bind::detail::checked(PyTuple_Pack(2, first->get(), second->get()));
}

// {"sequence_numbers", "lsl_timestamps", "channels" (all rows, row after row), "rows", "cols"}.
PyResult<Object> eeg_batch_dict(const data::EegBatch& batch) {
  std::vector<float> channels;
  for (const auto& row : batch.rows) channels.insert(channels.end(), row.begin(), row.end());
  std::size_t cols = batch.rows.empty() ? 0 : batch.rows.front().size();
  Object dict = Object::steal(PyDict_New());
  if (!dict) return Err{PyError::fetch()};
  std::pair<const char*, PyResult<Object>> items[] = {
      {"sequence_numbers", bind::to_py(batch.sequence_numbers)},
      {"lsl_timestamps", bind::to_py(batch.lsl_timestamps)},
      {"channels", bind::to_py(std::move(channels))},
      {"rows", bind::to_py(batch.rows.size())},
      {"cols", bind::to_py(cols)},
  };
  for (auto& [key, value] : items) {
    if (!value) return Err{std::move(value).error()};
    if (PyDict_SetItemString(dict.get(), key, value->get()) < 0) return Err{PyError::fetch()};
  }
  return dict;
}

bool eeg_callback_is_set() { return EEG_DATA_CALLBACK->is_set(); }
bool imp_callback_is_set() { return IMP_DATA_CALLBACK->is_set(); }

void deliver_impedance(std::uint8_t chip, std::span<const float, 32> values) {
  deliver(
      *IMP_DATA_CALLBACK,
      [&] { return tuple_of(bind::to_py(chip), bind::to_py(std::vector<float>(values.begin(), values.end()))); },
      {});
}

void set_msg_resp_callback(std::optional<Object> func) {
  MSG_RESP_CALLBACK->set(std::move(func).value_or(Object()));
  proto::MESSAGE_DISPATCHER->set_handler(&invoke_msg_resp_callback);
}

void set_eeg_data_callback(std::optional<Object> func) {
  EEG_DATA_CALLBACK->set(std::move(func).value_or(Object()));
  data::set_eeg_callback_hook({&eeg_callback_is_set, &dispatch_eeg_data_callback});
}

void set_imu_data_callback(std::optional<Object> func) {
  IMU_DATA_CALLBACK->set(std::move(func).value_or(Object()));
  proto::IMU_DISPATCHER->set_handler(&invoke_imu_data_callback);
}

void set_imp_data_callback(std::optional<Object> func) {
  IMP_DATA_CALLBACK->set(std::move(func).value_or(Object()));
  core::set_impedance_callback_hook({&imp_callback_is_set, &deliver_impedance});
}

constexpr bind::Param FUNC_PARAMS[] = {{"func", "typing.Optional[typing.Any]"}};
constexpr bind::Signature SET_MSG_RESP_CALLBACK_SIG{"", "set_msg_resp_callback", bind::CallKind::Function, FUNC_PARAMS, "None"};
constexpr bind::Signature SET_EEG_DATA_CALLBACK_SIG{"", "set_eeg_data_callback", bind::CallKind::Function, FUNC_PARAMS, "None"};
constexpr bind::Signature SET_IMU_DATA_CALLBACK_SIG{"", "set_imu_data_callback", bind::CallKind::Function, FUNC_PARAMS, "None"};
constexpr bind::Signature SET_IMP_DATA_CALLBACK_SIG{"", "set_imp_data_callback", bind::CallKind::Function, FUNC_PARAMS, "None"};

}  // namespace

void dispatch_eeg_data_callback(const data::EegBatch& batch) {
  deliver(*EEG_DATA_CALLBACK, [&] { return tuple_of(eeg_batch_dict(batch)); }, "Error calling EEG data callback: {}");
}

void invoke_imu_data_callback(proto::ImuRows rows) {
  deliver(*IMU_DATA_CALLBACK, [&] { return tuple_of(bind::to_py(std::move(rows))); }, "Error calling callback: {}");
}

void invoke_msg_resp_callback(proto::MessageResponse response) {
  deliver(
      *MSG_RESP_CALLBACK, [&] { return tuple_of(bind::to_py(response.device_id), bind::to_py(response.json)); },
      "Error calling message response callback: {}");
}

constinit const bind::FunctionDecl SET_MSG_RESP_CALLBACK = bind::def<SET_MSG_RESP_CALLBACK_SIG, &set_msg_resp_callback>();
constinit const bind::FunctionDecl SET_EEG_DATA_CALLBACK = bind::def<SET_EEG_DATA_CALLBACK_SIG, &set_eeg_data_callback>();
constinit const bind::FunctionDecl SET_IMU_DATA_CALLBACK = bind::def<SET_IMU_DATA_CALLBACK_SIG, &set_imu_data_callback>();
constinit const bind::FunctionDecl SET_IMP_DATA_CALLBACK = bind::def<SET_IMP_DATA_CALLBACK_SIG, &set_imp_data_callback>();

}  // namespace zento::python
