// The lead-off chip: which front-end chip's electrodes the headset drives with the test current
// (None outside lead-off mode), as the impedance step and its logs name it.
#pragma once

#include "core/value_name.h"

#include <cstdint>
#include <string_view>

namespace zento::data {

enum class LeadOffChip : std::uint8_t { None = 0, Chip1 = 1, Chip2 = 2, Chip3 = 3, Chip4 = 4 };

std::string_view value_name(LeadOffChip chip);

}  // namespace zento::data
