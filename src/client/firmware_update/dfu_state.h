// The state and the progress of one firmware update, as the update reports them.
#pragma once

#include <cstdint>
#include <string_view>

namespace zento::dfu {

// No state has the value 2: the values are those the host has always reported.
enum class DfuState : std::int8_t {
  Success = -2,
  Error = -1,
  Idle = 0,
  Starting = 1,
  Transferring = 3,
  TransferFinished = 4,
  Rebooting = 5,
};

// The name as written in the enumeration ("TransferFinished"): the text of logs and error texts.
std::string_view dfu_state_name(DfuState state);

constexpr bool is_terminal(DfuState state) { return state == DfuState::Success || state == DfuState::Error; }

struct DfuProgress {
  std::uint64_t total = 0;
  std::uint64_t uploaded = 0;  // the last offset the device asked for
  float pct = 0.0f;

  friend bool operator==(const DfuProgress&, const DfuProgress&) = default;
};

// The percentage in single precision, as the device's own tools show it: 512 of 1,100 is
// 46.545456; 0 when the total is 0.
DfuProgress make_progress(std::uint64_t total, std::uint64_t uploaded);

}  // namespace zento::dfu
