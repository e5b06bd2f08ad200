/*
 * Drives impedance detection on the headset. The sequences stop EEG, pause, then send a lead-off
 * pair or restart EEG, and the entry points run them under the client lock. The registered
 * callback spawns one detached switch task per request from the data layer; each task takes the
 * lock, rechecks that the switch is still due, then sends.
 */
#include "client/leadoff_detection.h"

#include "client/client_session.h"
#include "client/leadoff_messages.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "data/impedance_state.h"

#include <fmt/format.h>

namespace zento::client {

namespace {

constexpr std::string_view kSwitchFailed = "Failed to send switch_and_start_leadoff_check command in multi-chip polling";

core::Task<void> switch_leadoff_chip(ClientHandle handle, data::LeadOffChip chip, std::uint8_t freq,
                                     std::uint8_t current, SwitchFailure on_failure) {
  // The lock is awaited before the check, so the switch judges the state as it stands when it can
  // actually send.
  auto client = co_await handle.client.lock();
  // Impedance detection may have ended, or started over, while this switch waited for the lock.
  if (!data::leadoff_switch_due(chip)) co_return;
  auto sent = co_await sequences::send_leadoff_pair(*client, chip, freq, current, kSwitchFailed);
  // With Silent the failure is dropped; the task yields nothing either way, since no caller waits
  // on it.
  if (!sent && on_failure == SwitchFailure::Logged) ZLOG_ERROR(log::targets::kPyZentoTcpClient, "{}", sent.error());
}

// A coroutine of its own, so the caller can act synchronously before any lock is awaited.
core::Task<Outcome<std::uint32_t>> disable_under_lock(ClientHandle handle) {
  auto client = co_await handle.client.lock();
  co_return co_await sequences::disable_impedance_detection(*client);
}

}  // namespace

namespace sequences {

core::Task<Outcome<std::uint32_t>> send_leadoff_pair(link::DeviceLink& link, data::LeadOffChip chip,
                                                     std::uint8_t freq, std::uint8_t current,
                                                     std::string_view failed_action) {
  // The numbers are the protocol's, copied unchanged.
  auto pair = build_leadoff_commands(static_cast<zento_proto::EegChip>(chip),
                                     static_cast<zento_proto::LeadOffAcFreq>(freq),
                                     static_cast<zento_proto::LeadOffCur>(current));
  // One write carries both frames, so the two reach the device back to back.
  auto sent = co_await link.send_frame(std::move(pair.frame));
  if (!sent) co_return Err{fmt::format("{}: {}", failed_action, sent.error().message)};
  co_return pair.msg_id;
}

core::Task<Outcome<std::uint32_t>> enable_impedance_detection(link::DeviceLink& link, std::uint8_t freq,
                                                              std::uint8_t current, Pause pause) {
  auto stopped = co_await send_message(link, stop_eeg(), "Failed to stop EEG stream");
  // A failed stop returns its error unchanged, and nothing further is sent.
  if (!stopped) co_return stopped;
  co_await pause(kEegSettlePause);
  co_return co_await send_leadoff_pair(link, data::LeadOffChip::Chip1, freq, current,
                                       "Failed to start impedance detection");
}

core::Task<Outcome<std::uint32_t>> disable_impedance_detection(link::DeviceLink& link, Pause pause) {
  auto stopped = co_await send_message(link, stop_eeg(), "Failed to stop impedance detection");
  if (!stopped) co_return stopped;
  co_await pause(kEegSettlePause);
  co_return co_await send_message(link, start_eeg(), "Failed to start EEG stream");
}

}  // namespace sequences

void begin_leadoff_measurement(const ClientHandle& handle, bool loop_check, std::uint8_t freq, std::uint8_t current,
                               SwitchFailure on_failure) {
  data::reset_leadoff_state(loop_check, freq, current);
  data::set_leadoff_command_callback(leadoff_switch_command(handle, on_failure));
}

data::LeadOffCommandHook::Fn leadoff_switch_command(ClientHandle handle, SwitchFailure on_failure) {
  // The handle is moved into the lambda and copied into each spawned switch, so every switch holds
  // its own handle.
  return [handle = std::move(handle), on_failure](data::LeadOffChip chip, std::uint8_t freq, std::uint8_t current) {
    // The switch belongs to no caller and always runs to its end: its handle is dropped.
    (void)core::spawn(switch_leadoff_chip(handle, chip, freq, current, on_failure));
  };
}

core::Task<Outcome<std::uint32_t>> start_leadoff_check(const ClientHandle& handle, bool loop_check, std::uint8_t freq,
                                                       std::uint8_t current) {
  // Silent: switches spawned for this check drop send failures without logging them.
  begin_leadoff_measurement(handle, loop_check, freq, current, SwitchFailure::Silent);
  // Chip1 is the chip the freshly reset measurement starts at; unlike a switch, this pair is sent
  // without rechecking the data-side state.
  auto pair = build_leadoff_commands(zento_proto::CHIP_1, static_cast<zento_proto::LeadOffAcFreq>(freq),
                                     static_cast<zento_proto::LeadOffCur>(current));
  return send_bytes(handle, std::move(pair.frame), pair.msg_id);
}

core::Task<Outcome<std::uint32_t>> enable_impedance_detection_mode(ClientHandle handle, std::uint8_t freq,
                                                                   std::uint8_t current) {
  auto client = co_await handle.client.lock();
  co_return co_await sequences::enable_impedance_detection(*client, freq, current);
}

core::Task<Outcome<std::uint32_t>> disable_impedance_detection_mode(ClientHandle handle) {
  // Runs before the task is returned, so cycling stops at the call even if the task is never
  // awaited.
  data::stop_leadoff_cycling();
  return disable_under_lock(std::move(handle));
}

}  // namespace zento::client
