/*
 * Holds the four data-callback slots, each built on first use over its own lane, and the four
 * Python setters that fill them. A setter turns None into an empty Object and hands the slot, the
 * pipeline hook, the callable and a factory to store_and_install. The factory turns a generation
 * into a forwarder that posts a delivery tagged with that generation. Each delivery's argument
 * builder owns a copy of the event's data, because the call runs later on the lane under the
 * interpreter lock. deliver drops any event whose generation has ended by its turn.
 */
#include "python/callback.h"

#include "core/log_targets.h"
#include "data/batch_workers.h"
#include "data/impedance_callback_hook.h"
#include "proto/event_hooks.h"
#include "python/bind/entry.h"
#include "python/callback_delivery.h"
#include "python/callback_lanes.h"
#include "python/eeg_batch_dict.h"
#include "python/hooked_callback.h"

#include <string_view>

namespace zento::python {

// Each slot is created on first access and bound to its own lane; the lanes' capacities and drop
// notices come from callback_lanes.cpp.
constinit const core::Lazy<PyCallbackSlot> EEG_DATA_CALLBACK{[] { return new PyCallbackSlot(*EEG_LANE); }};
constinit const core::Lazy<PyCallbackSlot> IMU_DATA_CALLBACK{[] { return new PyCallbackSlot(*IMU_LANE); }};
constinit const core::Lazy<PyCallbackSlot> IMP_DATA_CALLBACK{[] { return new PyCallbackSlot(*IMPEDANCE_LANE); }};
constinit const core::Lazy<PyCallbackSlot> MSG_RESP_CALLBACK{[] { return new PyCallbackSlot(*MESSAGE_LANE); }};

namespace {

using bind::Object;

using Generation = PyCallbackSlot::Generation;

// The impedance callback's failures are discarded without a record.
void deliver_impedance(Generation generation, std::uint8_t chip, std::span<const float, 32> values) {
  // The span only views the raiser's 32 values, which may be gone by the time the lane runs, so
  // they are copied into a vector here. The empty failure text makes deliver discard failures.
  deliver(
      *IMP_DATA_CALLBACK, generation,
      [chip, values = std::vector<float>(values.begin(), values.end())] {
        // The callable receives (chip, list of 32 floats).
        return bind::tuple_of(bind::to_py(chip), bind::to_py(values));
      },
      log::targets::kPyCallback, {});
}

// The builder holds its own copy of the SharedBatch handle; eeg_batch_dict runs only on the lane,
// inside the interpreter lock.
void deliver_eeg_batch(Generation generation, const data::SharedBatch& batch) {
  deliver(*EEG_DATA_CALLBACK, generation, [batch] { return bind::tuple_of(eeg_batch_dict(*batch)); },
          log::targets::kPyCallback, "Error calling EEG data callback: {}");
}

// The rows are moved into the builder, and the lambda is mutable so that deliver's single call can
// move them on into to_py.
void deliver_imu_rows(Generation generation, proto::ImuRows rows) {
  deliver(*IMU_DATA_CALLBACK, generation,
          [rows = std::move(rows)]() mutable { return bind::tuple_of(bind::to_py(std::move(rows))); },
          log::targets::kPyCallback, "Error calling callback: {}");
}

// The callable receives (device_id, json), taken from the moved-in response.
void deliver_message(Generation generation, proto::MessageResponse response) {
  deliver(
      *MSG_RESP_CALLBACK, generation,
      [response = std::move(response)] { return bind::tuple_of(bind::to_py(response.device_id), bind::to_py(response.json)); },
      log::targets::kPyCallback, "Error calling message response callback: {}");
}

// The pipeline's hooks are installed only while a callable is stored: their presence is how the
// pipeline knows that a callback wants its data.
void set_msg_resp_callback(std::optional<Object> func) {
  // value_or(Object()) turns an omitted or None func into an empty Object. The factory binds each
  // forwarder to the generation it is given, so a forwarder still running for an older callable
  // delivers to an ended generation and deliver drops its events.
  store_and_install(*MSG_RESP_CALLBACK, *proto::MESSAGE_RESPONSE_HOOK, std::move(func).value_or(Object()), [](Generation g) {
    return [g](proto::MessageResponse response) { deliver_message(g, std::move(response)); };
  });
}

// The forwarder takes the batch by const reference, and deliver_eeg_batch copies the handle into
// the builder.
void set_eeg_data_callback(std::optional<Object> func) {
  store_and_install(*EEG_DATA_CALLBACK, *data::EEG_CALLBACK_HOOK, std::move(func).value_or(Object()),
                    [](Generation g) { return [g](const data::SharedBatch& batch) { deliver_eeg_batch(g, batch); }; });
}

void set_imu_data_callback(std::optional<Object> func) {
  store_and_install(*IMU_DATA_CALLBACK, *proto::IMU_ROWS_HOOK, std::move(func).value_or(Object()),
                    [](Generation g) { return [g](proto::ImuRows rows) { deliver_imu_rows(g, std::move(rows)); }; });
}

void set_imp_data_callback(std::optional<Object> func) {
  // The forwarder's span is copied inside deliver_impedance before the raiser returns.
  store_and_install(*IMP_DATA_CALLBACK, *data::IMPEDANCE_CALLBACK_HOOK, std::move(func).value_or(Object()), [](Generation g) {
    return [g](std::uint8_t chip, std::span<const float, 32> values) { deliver_impedance(g, chip, values); };
  });
}

// func(device_id, json_text), func(batch), func(rows), func(chip, kilo_ohms)
constexpr bind::Param kMsgRespParams[] = {{"func", "typing.Optional[typing.Callable[[str, str], object]]"}};
constexpr bind::Param kEegDataParams[] = {{"func", "typing.Optional[typing.Callable[[builtins.dict[str, typing.Any]], object]]"}};
constexpr bind::Param kImuDataParams[] = {{"func", "typing.Optional[typing.Callable[[builtins.list[builtins.list[float]]], object]]"}};
constexpr bind::Param kImpDataParams[] = {{"func", "typing.Optional[typing.Callable[[int, builtins.list[float]], object]]"}};
constexpr bind::Signature kSetMsgRespCallbackSig{"", "set_msg_resp_callback", bind::CallKind::Function, kMsgRespParams};
constexpr bind::Signature kSetEegDataCallbackSig{"", "set_eeg_data_callback", bind::CallKind::Function, kEegDataParams};
constexpr bind::Signature kSetImuDataCallbackSig{"", "set_imu_data_callback", bind::CallKind::Function, kImuDataParams};
constexpr bind::Signature kSetImpDataCallbackSig{"", "set_imp_data_callback", bind::CallKind::Function, kImpDataParams};

}  // namespace

// These four declarations pair each signature with its setter; the header exports them.
constinit const bind::FunctionDecl kSetMsgRespCallback = bind::def<kSetMsgRespCallbackSig, &set_msg_resp_callback>();
constinit const bind::FunctionDecl kSetEegDataCallback = bind::def<kSetEegDataCallbackSig, &set_eeg_data_callback>();
constinit const bind::FunctionDecl kSetImuDataCallback = bind::def<kSetImuDataCallbackSig, &set_imu_data_callback>();
constinit const bind::FunctionDecl kSetImpDataCallback = bind::def<kSetImpDataCallbackSig, &set_imp_data_callback>();

}  // namespace zento::python
