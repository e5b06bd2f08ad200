// Routing of every decoded device message, on the thread that parsed it: EEG data to batching, or
// to the impedance step when it is tagged with a lead-off chip; the reported EEG configuration to
// EEG_CONFIG, IMU data to calibration, the IMU buffer and the IMU rows hook; every other
// message, as JSON, to the message hook. Firmware-update replies are left to the update's
// own reader.
#pragma once

#include "core/hook.h"
#include "core/lazy.h"
#include "proto/generated/zento_proto.pb.h"
#include "proto/proto_message.h"

#include <cstdint>
#include <string>

namespace zento::data {

// Given the battery level of each hardware-information reply. Nothing in the module fills it: the
// level reaches Python through the reply's JSON.
extern const core::Lazy<core::Hook<void(std::uint32_t level)>> MCU_BATTERY_CALLBACK;

void handle_received_message(const std::string& device_id, const proto::ProtoMessage& message);

// Makes handle_received_message the step every MessageParser routes through, and registers the
// EEG-callback and LSL workers as sinks of EEG batching.
void install_data_pipeline();

// Batches the samples of one EEG data frame of `device_id` (see eeg_batching.h).
void process_eeg_data(const std::string& device_id, const zento_proto::EegData& data);

}  // namespace zento::data
