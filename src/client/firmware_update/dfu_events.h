// How an update's state and progress reach the application: two hooks that the Python layer fills,
// and the delivery of the reports an update raises. Reports are queued while the update's
// lock is held and delivered after it is released, in the order they were raised, on the
// blocking pool: a callable may wait for the interpreter lock or call any blocking function of
// the module without holding up the update.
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

// Queues the reports, in order, for the hooks installed when each is delivered; they always run
// on the blocking pool, never on the calling thread, so the caller may hold its lock. A report
// whose hook is empty when it is raised is dropped.
void post_dfu_reports(std::vector<DfuReport> reports);

}  // namespace zento::dfu
