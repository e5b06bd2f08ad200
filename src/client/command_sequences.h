// The device session's command sequences, written once against a DeviceLink. The caller holds
// the link for the whole sequence (the client lock over TCP), pauses included, so the messages of
// two sequences never interleave. Each message is built, and its id drawn, just before it is sent.
// A failure is the text that reaches Python as RuntimeError: the failed action and the transport
// error; nothing already sent is undone.
#pragma once

#include "client/acquisition_messages.h"
#include "core/result.h"
#include "core/task.h"
#include "link/device_link.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zento::client {

template <class T>
using Outcome = Result<T, std::string>;

namespace sequences {

// How a sequence lets the device settle between two commands: a timer wait, or in tests a step
// they control.
using Pause = std::function<core::Task<void>(std::chrono::milliseconds)>;
core::Task<void> sleep_pause(std::chrono::milliseconds duration);

// Lets the channels fall silent after a stop or a configuration change before the next command.
inline constexpr std::chrono::milliseconds kEegSettlePause{150};

// Frames `message` and sends it; yields its id. On failure the frame is dropped and the id stays
// consumed; the text is "{failed_action}: {transport error}".
core::Task<Outcome<std::uint32_t>> send_message(link::DeviceLink& link, zento_proto::AppMain message,
                                                std::string_view failed_action);

// After a connect: the optional EEG configuration, START_EEG, IMU_CFG at 50 Hz and START_IMU.
// Yields the START_EEG id.
core::Task<Outcome<std::uint32_t>> start_acquisition(link::DeviceLink& link, EegOptions options,
                                                     Pause pause = sleep_pause);
// EEG_CFG alone; yields its id.
core::Task<Outcome<std::uint32_t>> set_eeg_config(link::DeviceLink& link, EegSettings settings);
// STOP_EEG, EEG_CFG, START_EEG with 150 ms between them; yields the START_EEG id.
core::Task<Outcome<std::uint32_t>> update_eeg_config(link::DeviceLink& link, EegSettings settings,
                                                     Pause pause = sleep_pause);
// STOP_EEG, the merged EEG_CFG if any option was given, START_EEG, with 150 ms after each but the
// last; yields the START_EEG id.
core::Task<Outcome<std::uint32_t>> enable_eeg_stream_mode(link::DeviceLink& link, EegOptions options,
                                                          Pause pause = sleep_pause);

}  // namespace sequences

}  // namespace zento::client
