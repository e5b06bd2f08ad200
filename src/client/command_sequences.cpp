/*
 * Implements the command sequences by passing each message to send_message, which frames it with
 * encode_command and writes it to the DeviceLink. Every step checks its result and returns at the
 * first failure, so no later command is sent. Pauses go through the Pause callback, so tests can
 * step them. send_eeg_config also records the written sample rate once its write succeeds.
 */
#include "client/command_sequences.h"

#include "client/command_frame.h"
#include "data/eeg_config.h"

#include <fmt/format.h>

namespace zento::client::sequences {

namespace {

using namespace std::chrono_literals;

// Between the IMU configuration and the IMU start.
constexpr auto kImuSettlePause = 100ms;

// EEG_CFG; once it is written the recordings' sample rate follows it.
core::Task<Outcome<std::uint32_t>> send_eeg_config(link::DeviceLink& link, EegSettings settings) {
  auto id = co_await send_message(link, eeg_cfg(settings), "Failed to send EEG configuration");
  // The rate is recorded only after a successful write, so a failed EEG_CFG leaves the recorded
  // rate unchanged.
  if (id) data::record_written_eeg_config(settings.freq);
  co_return id;
}

// The optional EEG configuration step of start_acquisition and enable_eeg_stream_mode.
core::Task<Outcome<void>> send_eeg_options(link::DeviceLink& link, const EegOptions& options, const Pause& pause) {
  auto settings = options.merge();
  if (!settings) co_return Outcome<void>();
  auto id = co_await send_eeg_config(link, *settings);
  if (!id) co_return Err{std::move(id).error()};
  // The settle pause follows only a configuration that was actually sent; with no options the
  // caller goes straight on.
  co_await pause(kEegSettlePause);
  co_return Outcome<void>();
}

}  // namespace

core::Task<void> sleep_pause(std::chrono::milliseconds duration) { co_await core::sleep_for(duration); }

core::Task<Outcome<std::uint32_t>> send_message(link::DeviceLink& link, zento_proto::AppMain message,
                                                std::string_view failed_action) {
  auto encoded = encode_command(std::move(message));
  // msg_id stays readable after the frame is moved out, and it is returned only if the send
  // succeeds.
  auto sent = co_await link.send_frame(std::move(encoded.frame));
  if (!sent) co_return Err{fmt::format("{}: {}", failed_action, sent.error().message)};
  co_return encoded.msg_id;
}

core::Task<Outcome<std::uint32_t>> start_acquisition(link::DeviceLink& link, EegOptions options, Pause pause) {
  auto configured = co_await send_eeg_options(link, options, pause);
  if (!configured) co_return Err{std::move(configured).error()};
  auto started = co_await send_message(link, start_eeg(), "Failed to start EEG stream");
  // A failure is returned as it is; an EEG_CFG written before it is not undone.
  if (!started) co_return started;
  auto imu_configured =
      co_await send_message(link, imu_cfg(zento_proto::IMU_SR_50Hz), "Failed to send default IMU configuration");
  if (!imu_configured) co_return imu_configured;
  // The pause comes after IMU_CFG, so START_IMU follows the new IMU rate only after the device has
  // settled.
  co_await pause(kImuSettlePause);
  auto imu_started = co_await send_message(link, start_imu(), "Failed to start IMU stream");
  if (!imu_started) co_return imu_started;
  // The IMU ids are dropped, and the caller gets START_EEG's id.
  co_return started;
}

core::Task<Outcome<std::uint32_t>> set_eeg_config(link::DeviceLink& link, EegSettings settings) {
  // Unlike update_eeg_config, no STOP_EEG or START_EEG surrounds the configuration.
  co_return co_await send_eeg_config(link, settings);
}

core::Task<Outcome<std::uint32_t>> update_eeg_config(link::DeviceLink& link, EegSettings settings, Pause pause) {
  // The stream stops first, so the configuration lands on a stopped stream, with a settle pause
  // before and after it.
  auto stopped = co_await send_message(link, stop_eeg(), "Failed to stop EEG stream");
  if (!stopped) co_return stopped;
  co_await pause(kEegSettlePause);
  auto configured = co_await send_eeg_config(link, settings);
  if (!configured) co_return configured;
  co_await pause(kEegSettlePause);
  co_return co_await send_message(link, start_eeg(), "Failed to resume EEG stream");
}

// Same shape as update_eeg_config, but the configuration is optional, and with no options the
// sequence is STOP_EEG, a pause, then START_EEG.
core::Task<Outcome<std::uint32_t>> enable_eeg_stream_mode(link::DeviceLink& link, EegOptions options, Pause pause) {
  auto stopped = co_await send_message(link, stop_eeg(), "Failed to stop impedance detection");
  if (!stopped) co_return stopped;
  co_await pause(kEegSettlePause);
  auto configured = co_await send_eeg_options(link, options, pause);
  if (!configured) co_return Err{std::move(configured).error()};
  co_return co_await send_message(link, start_eeg(), "Failed to start EEG stream");
}

}  // namespace zento::client::sequences
