// The firmware-update functions: the setters of the state and progress callables, and the two
// awaitables that update the headset's MCU over TCP and its BLE module over BLE.
#pragma once

#include "core/lazy.h"
#include "python/bind/class.h"
#include "python/py_callback_slot.h"

namespace zento::python {

extern const core::Lazy<PyCallbackSlot> PY_DFU_STATE_CALLBACK;
extern const core::Lazy<PyCallbackSlot> PY_DFU_PROGRESS_CALLBACK;

extern const bind::FunctionDecl kSetDfuStatePyCallback;
extern const bind::FunctionDecl kSetDfuProgressPyCallback;
extern const bind::FunctionDecl kTcpStartDfu;
extern const bind::FunctionDecl kBleStartDfu;

}  // namespace zento::python
