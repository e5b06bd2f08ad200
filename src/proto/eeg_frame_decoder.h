// A decoder for the message the headset sends most: an EEG data report, MainApp { msg_id?, eeg {
// data { sample_1..4 { timestamp?, data? }, lead_off_chip?, freq?, gain? } } }, each field at most
// once and in field-number order, as the headset writes it. It reads the body in one pass and
// builds the message without reflection. Every other body, and any body it does not recognise
// exactly (another order, a repeated or unknown field, a varint longer than 32 bits), is left to
// the generic decoder, which yields the same message for every body this one accepts.
#pragma once

#include "proto/generated/zento_proto.pb.h"

#include <cstdint>
#include <memory>
#include <span>

namespace zento::proto {

// The decoded report, or null when `body` is not one in the form above.
std::shared_ptr<zento_proto::MainApp> decode_eeg_report(std::span<const std::uint8_t> body);

}  // namespace zento::proto
