// The state of the impedance measurement: the lead-off settings, the four windows of frames (one
// per lead-off chip) and the table of impedances, all under one mutex. Whoever holds it calls
// nothing outside the data layer: the impedance step copies what its callbacks need and lets the
// mutex go before it calls them.
#pragma once

#include "core/lazy.h"
#include "core/mutex.h"
#include "data/afe_payload.h"
#include "data/lead_off_chip.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zento::data {

inline constexpr std::size_t kLeadOffChips = 4;
inline constexpr std::size_t kChannelsPerChip = 8;

// Protocol numbers of the lead-off test signal (LeadOffAcFreq) and test current (LeadOffCur).
inline constexpr std::uint8_t kLeadOffAc31p2Hz = 3;
inline constexpr std::uint8_t kLeadOffCur6nA = 1;

struct LeadOffSettings {
  LeadOffChip chip = LeadOffChip::Chip1;  // the chip whose frames are collected; never None
  std::uint8_t freq = kLeadOffAc31p2Hz;   // passed on with each chip switch
  std::uint8_t current = kLeadOffCur6nA;  // selects the current of the impedance formula
  bool loop_check = false;                // whether the measurement cycles through the four chips
  std::uint32_t discard_count = 1;        // how many more times a restarted window may be thrown away
};

struct ImpedanceFrame {
  AfePayload payload;  // one AFE frame
  std::uint32_t sequence_number = 0;
};

using ImpedanceWindow = std::vector<ImpedanceFrame>;

struct ImpedanceState {
  core::Mutex mutex{"impedance state"};
  LeadOffSettings settings;
  std::array<ImpedanceWindow, kLeadOffChips> windows;  // Chip1 to Chip4
  std::array<float, kLeadOffChips * kChannelsPerChip> values{};  // kilo-ohm, by channel
  // A test signal that cannot be measured is reported once per reset.
  bool unmeasurable_signal_reported = false;
  // Whether the measurement's first frames came, and with them its check of the rates.
  bool rates_checked = false;
};

extern const core::Lazy<ImpedanceState> IMPEDANCE_STATE;

// Starts a measurement over at Chip1 with the given settings: a discard allowance of 1, a table
// of zeros and four empty windows.
void reset_leadoff_state(bool loop_check, std::uint8_t freq, std::uint8_t current);

void empty_impedance_windows();

// Chip switches stop being requested; a switch already requested checks leadoff_switch_due()
// before it is sent, so none reaches a device that was meanwhile returned to normal EEG.
void stop_leadoff_cycling();
// Whether a switch to `chip` is still wanted: the measurement cycles and is on `chip`, as the
// step left it when it requested the switch. A measurement ended since wants none, and one
// started over (at Chip1) none to another chip.
bool leadoff_switch_due(LeadOffChip chip);

}  // namespace zento::data
