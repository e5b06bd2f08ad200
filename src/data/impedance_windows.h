// The impedance windows: per lead-off chip, the raw frames collected for the next impedance
// measurement.
#pragma once

#include "core/lazy.h"
#include "data/afe_payload.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zento::data {

struct ImpedanceFrame {
  AfePayload payload;  // one AFE frame
  std::uint32_t sequence_number = 0;
};

struct ImpedanceWindow {
  std::mutex mutex;
  std::vector<ImpedanceFrame> frames;
};

// Chip1 to Chip4. Whoever holds several windows takes them in this order.
using ImpedanceWindows = std::array<ImpedanceWindow, 4>;

extern const core::Lazy<ImpedanceWindows> IMPEDANCE_WINDOWS;

// Empties all four windows, holding them together.
void empty_impedance_windows();

}  // namespace zento::data
