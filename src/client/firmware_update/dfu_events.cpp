/*
 * Holds the lazily created DFU state and progress hooks, and passes each report of a batch, in
 * order, to the hook that matches its alternative.
 */
#include "client/firmware_update/dfu_events.h"

namespace zento::dfu {

constinit const core::Lazy<DfuStateHook> DFU_STATE_CALLBACK{[] { return new DfuStateHook(); }};
constinit const core::Lazy<DfuProgressHook> DFU_PROGRESS_CALLBACK{[] { return new DfuProgressHook(); }};

namespace {

struct Deliver {
  // A state goes to the state hook, and a progress report goes to the progress hook.
  void operator()(DfuState state) const { (*DFU_STATE_CALLBACK)(state); }
  void operator()(const DfuProgress& progress) const { (*DFU_PROGRESS_CALLBACK)(progress); }
};

}  // namespace

void post_dfu_reports(std::vector<DfuReport> reports) {
  for (const auto& report : reports) std::visit(Deliver{}, report);
}

}  // namespace zento::dfu
