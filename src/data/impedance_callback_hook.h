// The two events of the impedance step. The impedance data callback: installed while the
// application has one, and called with the chip number (1 to 4) and the 32-value impedance table
// in kilo-ohms. The lead-off command callback: called, when loop checking is on, with the chip
// the step has just advanced to and the lead-off settings to send with it; it only starts the
// switch and returns. Neither is called with a lock of the data layer held.
#pragma once

#include "core/hook.h"
#include "core/lazy.h"
#include "data/lead_off_chip.h"

#include <cstdint>
#include <span>

namespace zento::data {

using ImpedanceCallbackHook = core::Hook<void(std::uint8_t chip, std::span<const float, 32> values)>;
using LeadOffCommandHook = core::Hook<void(LeadOffChip chip, std::uint8_t freq, std::uint8_t current)>;

extern const core::Lazy<ImpedanceCallbackHook> IMPEDANCE_CALLBACK_HOOK;
extern const core::Lazy<LeadOffCommandHook> LEADOFF_COMMAND_CALLBACK;

// Replaces the stored lead-off command callback (the last registration wins).
inline void set_leadoff_command_callback(LeadOffCommandHook::Fn callback) {
  LEADOFF_COMMAND_CALLBACK->set(std::move(callback));
}

}  // namespace zento::data
