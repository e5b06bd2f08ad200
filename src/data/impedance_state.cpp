/*
 * Resets and queries the shared impedance state, each under its mutex. A reset replaces the
 * settings wholesale, which puts the chip back to Chip1 and the discard allowance to 1. It also
 * clears the table, the windows and both once-per-measurement flags.
 */
#include "data/impedance_state.h"

namespace zento::data {

const core::Lazy<ImpedanceState> IMPEDANCE_STATE([] { return new ImpedanceState(); });

void reset_leadoff_state(bool loop_check, std::uint8_t freq, std::uint8_t current) {
  ImpedanceState& state = *IMPEDANCE_STATE;
  std::lock_guard lock(state.mutex);
  state.settings = LeadOffSettings{.freq = freq, .current = current, .loop_check = loop_check};
  state.values.fill(0);
  for (ImpedanceWindow& window : state.windows) window.clear();
  state.unmeasurable_signal_reported = false;
  state.rates_checked = false;
}

void empty_impedance_windows() {
  ImpedanceState& state = *IMPEDANCE_STATE;
  std::lock_guard lock(state.mutex);
  // Only the windows are emptied: the settings, the table and the flags stay.
  for (ImpedanceWindow& window : state.windows) window.clear();
}

void stop_leadoff_cycling() {
  ImpedanceState& state = *IMPEDANCE_STATE;
  std::lock_guard lock(state.mutex);
  state.settings.loop_check = false;
}

bool leadoff_switch_due(LeadOffChip chip) {
  ImpedanceState& state = *IMPEDANCE_STATE;
  std::lock_guard lock(state.mutex);
  return state.settings.loop_check && state.settings.chip == chip;
}

}  // namespace zento::data
