// Impedance detection on the device: the entry into lead-off mode, the way back to normal EEG, and
// the chip switches that the impedance step requests while loop checking is on. The data layer
// measures (data/impedance_step.h); this side only tells the headset which chip to drive.
#pragma once

#include "client/client_handle.h"
#include "client/command_sequences.h"
#include "data/impedance_callback_hook.h"

#include <cstdint>
#include <string_view>

namespace zento::client {

namespace sequences {

// STOP_EEG and LEADOFF (chip, freq, current) in one write; yields the LEADOFF id. Both ids are
// drawn when the pair is built, just before it is written.
core::Task<Outcome<std::uint32_t>> send_leadoff_pair(link::DeviceLink& link, data::LeadOffChip chip,
                                                     std::uint8_t freq, std::uint8_t current,
                                                     std::string_view failed_action);
// STOP_EEG, 150 ms, then the pair for Chip1; yields the LEADOFF id.
core::Task<Outcome<std::uint32_t>> enable_impedance_detection(link::DeviceLink& link, std::uint8_t freq,
                                                              std::uint8_t current, Pause pause = sleep_pause);
// STOP_EEG, 150 ms, START_EEG; yields the START_EEG id.
core::Task<Outcome<std::uint32_t>> disable_impedance_detection(link::DeviceLink& link, Pause pause = sleep_pause);

}  // namespace sequences

// What a chip switch that cannot be sent leaves behind: an Error record, or nothing.
enum class SwitchFailure : std::uint8_t { Logged, Silent };

// Starts a measurement at Chip1 (reset_leadoff_state) and registers, as the lead-off command
// callback, the chip switch over `handle`; the registration replaces any earlier one, so with
// several clients the switches go to the one that started last.
void begin_leadoff_measurement(const ClientHandle& handle, bool loop_check, std::uint8_t freq, std::uint8_t current,
                               SwitchFailure on_failure);

// The lead-off command callback: spawns the switch to `chip` on the calling thread's runtime and
// returns at once; it never waits for anything. The switch takes the client lock and sends the
// pair only if loop checking is still on then.
data::LeadOffCommandHook::Fn leadoff_switch_command(ClientHandle handle, SwitchFailure on_failure);

// A measurement at Chip1 whose chip switches fail silently; at the call, after the measurement has
// begun, the STOP_EEG and LEADOFF pair for Chip1 is built (both ids drawn, both messages logged),
// and the task writes it under the client lock. Yields the LEADOFF id.
core::Task<Outcome<std::uint32_t>> start_leadoff_check(const ClientHandle& handle, bool loop_check, std::uint8_t freq,
                                                       std::uint8_t current);

// enable_impedance_detection under the client lock.
core::Task<Outcome<std::uint32_t>> enable_impedance_detection_mode(ClientHandle handle, std::uint8_t freq,
                                                                   std::uint8_t current);
// Turns loop checking off at once, so that no switch follows, then disable_impedance_detection
// under the client lock.
core::Task<Outcome<std::uint32_t>> disable_impedance_detection_mode(ClientHandle handle);

}  // namespace zento::client
