#include "client/firmware_update/dfu_events.h"

#include "core/callback_lane.h"

namespace zento::dfu {

constinit const core::Lazy<DfuStateHook> DFU_STATE_CALLBACK{[] { return new DfuStateHook(); }};
constinit const core::Lazy<DfuProgressHook> DFU_PROGRESS_CALLBACK{[] { return new DfuProgressHook(); }};

namespace {

// One lane for both kinds, so that a progress report and the state change after it arrive in
// that order.
constinit const core::Lazy<core::CallbackLane> DFU_REPORT_LANE{[] { return new core::CallbackLane(); }};

struct Deliver {
  void operator()(DfuState state) const { (*DFU_STATE_CALLBACK)(state); }
  void operator()(const DfuProgress& progress) const { (*DFU_PROGRESS_CALLBACK)(progress); }
};

// A report nobody listens to costs no trip to the blocking pool.
bool listened_to(const DfuReport& report) {
  return std::holds_alternative<DfuState>(report) ? DFU_STATE_CALLBACK->is_set() : DFU_PROGRESS_CALLBACK->is_set();
}

}  // namespace

void post_dfu_reports(std::vector<DfuReport> reports) {
  std::erase_if(reports, [](const DfuReport& report) { return !listened_to(report); });
  if (reports.empty()) return;
  DFU_REPORT_LANE->post([reports = std::move(reports)] {
    for (const auto& report : reports) std::visit(Deliver{}, report);
  });
}

}  // namespace zento::dfu
