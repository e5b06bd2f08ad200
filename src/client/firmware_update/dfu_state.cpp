/*
 * Maps each update state to its enumerator's text, and turns two byte counts into a progress
 * record with a single-precision percentage.
 */
#include "client/firmware_update/dfu_state.h"

namespace zento::dfu {

std::string_view dfu_state_name(DfuState state) {
  switch (state) {
    case DfuState::Success: return "Success";
    case DfuState::Error: return "Error";
    case DfuState::Idle: return "Idle";
    case DfuState::Starting: return "Starting";
    case DfuState::Transferring: return "Transferring";
    case DfuState::TransferFinished: return "TransferFinished";
    case DfuState::Rebooting: return "Rebooting";
  }
  // Reached only for a value outside the enumerators, such as 2, which then reads as Idle.
  return "Idle";
}

DfuProgress make_progress(std::uint64_t total, std::uint64_t uploaded) {
  const float pct = total == 0 ? 0.0f : static_cast<float>(uploaded) / static_cast<float>(total) * 100.0f;
  return {total, uploaded, pct};
}

}  // namespace zento::dfu
