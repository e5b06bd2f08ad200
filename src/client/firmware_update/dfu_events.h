// How an update's state and progress reach the application: two hooks that the Python layer fills,
// and the delivery of the reports an update raises, in the order they were raised. The hooks'
// holder only queues each report on its callback's lane (the Python layer's callables never run
// here), so the update may hold its lock while it hands them over.
#pragma once

#include "client/firmware_update/dfu_state.h"
#include "core/hook.h"
#include "core/lazy.h"

#include <variant>
#include <vector>

namespace zento::dfu {

using DfuStateHook = core::Hook<void(DfuState)>;
using DfuProgressHook = core::Hook<void(DfuProgress)>;

extern const core::Lazy<DfuStateHook> DFU_STATE_CALLBACK;
extern const core::Lazy<DfuProgressHook> DFU_PROGRESS_CALLBACK;

using DfuReport = std::variant<DfuState, DfuProgress>;

// Hands the reports, in order, to the hooks installed now; a report whose hook is empty is
// dropped. An installed hook must not wait: the caller may hold its lock.
void post_dfu_reports(std::vector<DfuReport> reports);

}  // namespace zento::dfu
