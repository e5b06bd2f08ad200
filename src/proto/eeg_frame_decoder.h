// A decoder for the message the headset sends most: an EEG data report, MainApp { msg_id?, eeg {
// data { sample_1..4 { timestamp?, data? }, lead_off_chip?, freq?, gain? } } }, each field at most
// once and in field-number order, as the headset writes it. It reads the body in one pass, in
// place, and builds the message without reflection. Every other body, and any body it does not
// recognise exactly (another order, a repeated or unknown field, a varint longer than 32 bits), is
// left to the generic decoder, which yields the same message for every body this one accepts.
#pragma once

#include "proto/generated/zento_proto.pb.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace zento::proto {

// A report read in place: the spans point into the body it was read from. Absent fields are empty.
struct EegReportView {
  struct Sample {
    std::optional<std::uint32_t> timestamp;
    std::optional<std::span<const std::uint8_t>> data;
  };
  std::uint32_t msg_id = 0;
  std::array<std::optional<Sample>, 4> samples;  // sample_1..4
  std::optional<std::int32_t> lead_off_chip, freq, gain;
};

// The report `body` holds, or nothing when it is not one in the form above.
std::optional<EegReportView> read_eeg_report(std::span<const std::uint8_t> body);

// The message a report view stands for.
std::shared_ptr<zento_proto::MainApp> build_eeg_report(const EegReportView& report);

// The decoded report, or null when `body` is not one in the form above.
std::shared_ptr<zento_proto::MainApp> decode_eeg_report(std::span<const std::uint8_t> body);

}  // namespace zento::proto
