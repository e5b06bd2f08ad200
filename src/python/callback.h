// The data callbacks: four process-wide slots of Python callables (EEG batches, IMU rows,
// impedance values, device messages as JSON), their setter functions, and the invokers that the
// pipeline reaches through hooks and dispatchers. The setters install the dispatchers' handlers,
// and the pipeline's hooks only while a callable is stored.
#pragma once

#include "core/lazy.h"
#include "data/batch_workers.h"
#include "proto/callback_dispatcher.h"
#include "python/bind/class.h"
#include "python/py_callback_slot.h"

namespace zento::python {

extern const core::Lazy<PyCallbackSlot> EEG_DATA_CALLBACK;
extern const core::Lazy<PyCallbackSlot> IMU_DATA_CALLBACK;
extern const core::Lazy<PyCallbackSlot> IMP_DATA_CALLBACK;
extern const core::Lazy<PyCallbackSlot> MSG_RESP_CALLBACK;

extern const bind::FunctionDecl kSetMsgRespCallback;
extern const bind::FunctionDecl kSetEegDataCallback;
extern const bind::FunctionDecl kSetImuDataCallback;
extern const bind::FunctionDecl kSetImpDataCallback;

// Each delivers through the slot's lane (callback_delivery.h): it takes the interpreter lock,
// calls the stored callable (if any) and logs what it raises; none of them fails towards its
// caller.
void dispatch_eeg_data_callback(const data::SharedBatch& batch);
void invoke_imu_data_callback(proto::ImuRows rows);
void invoke_msg_resp_callback(proto::MessageResponse response);

}  // namespace zento::python
