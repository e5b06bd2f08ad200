// The data callbacks: four process-wide slots of Python callables (EEG batches, IMU rows,
// impedance values, device messages as JSON) and their setter functions, which fill the pipeline's
// hooks with forwarders to the slots' lanes while a callable is stored.
#pragma once

#include "core/lazy.h"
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

}  // namespace zento::python
