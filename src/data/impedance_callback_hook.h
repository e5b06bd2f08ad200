// The impedance data callback as the impedance step sees it: installed while the application has
// a callback, and called with the chip number (1 to 4) and the 32-value impedance table in
// kilo-ohms. Whether one is installed also tells the step whether to request the next lead-off
// command.
#pragma once

#include "core/hook.h"
#include "core/lazy.h"

#include <cstdint>
#include <span>

namespace zento::data {

using ImpedanceCallbackHook = core::Hook<void(std::uint8_t chip, std::span<const float, 32> values)>;

extern const core::Lazy<ImpedanceCallbackHook> IMPEDANCE_CALLBACK_HOOK;

}  // namespace zento::data
