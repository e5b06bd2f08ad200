/*
 * Implements the recording link. send_frame splits each write back into frames, parses their
 * messages and stores them as one Step, and pause() appends a pause Step without sleeping.
 * script() turns the steps into the short names the sequence tests compare, and fail_from makes
 * sends fail once enough steps have been recorded.
 */
#include "fake_link.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <utility>

namespace zento::client::testing {

namespace {

// A frame is an 11-byte header, the message and a 2-byte CRC.
constexpr std::size_t kHeader = 11;
constexpr std::size_t kTrailer = 2;
// Bytes 6 and 7 of the header: for example 0x05, 0x00 gives a 5-byte body and an 18-byte frame (11
// + 5 + 2).
constexpr std::size_t kLengthAt = 6;  // the body's length, little-endian

// Names a message by the first check it passes, so the order matters: a configuration wins over an
// enable flag. A message that fits no check comes back with its debug text, so a failed script
// comparison shows what was sent.
std::string name_of(const zento_proto::AppMain& m) {
  if (m.has_eeg()) {
    const auto& eeg = m.eeg();
    if (eeg.has_config()) {
      return fmt::format("EEG_CFG {}/{}/{}", static_cast<int>(eeg.config().freq()),
                         static_cast<int>(eeg.config().gain()), static_cast<int>(eeg.config().source()));
    }
    // A lead-off block names the message only when the mode is lead-off as well.
    if (eeg.has_lead_off() && eeg.mode() == zento_proto::EEG_MODE_LEAD_OFF) {
      const auto& l = eeg.lead_off();
      return fmt::format("LEADOFF {}/{}/{}", static_cast<int>(l.chip()), static_cast<int>(l.ac_freq()),
                         static_cast<int>(l.current()));
    }
    if (eeg.has_enable() && eeg.enable().value() && eeg.mode() == zento_proto::EEG_MODE_NORMAL) return "START_EEG";
    if (eeg.has_enable() && !eeg.enable().value() && eeg.mode() == zento_proto::EEG_MODE_NONE) return "STOP_EEG";
  }
  if (m.has_imu()) {
    const auto& c = m.imu().config();
    if (c.has_correction()) {
      const auto& k = c.correction();
      // The advanced magnetometer correction is recognised by its soft-iron field alone. Otherwise
      // the gyro offsets are shown when present, else the hard-iron ones.
      if (k.has_mag_soft_iron_a()) return "MAG_ADV";
      const bool gyro = k.has_gyro();
      const auto& v = gyro ? k.gyro() : k.mag_hard_iron();
      return fmt::format("{}_CAL {}/{}/{}", gyro ? "GYRO" : "MAG", v.x(), v.y(), v.z());
    }
    // The gyro is looked at before the magnetometer, so a message asking for output from both is
    // named after the gyro.
    for (auto [type, sensor] : {std::pair{c.gyro_type(), "GYRO"}, std::pair{c.mag_type(), "MAG"}}) {
      if (type == zento_proto::RAW_DATA) return fmt::format("{}_RAW", sensor);
      if (type == zento_proto::CALIBRATED_DATA) return fmt::format("{}_CALIBRATED", sensor);
    }
    // Reached only when neither sensor asked for raw or calibrated output.
    if (m.imu().has_config()) return fmt::format("IMU_CFG {}", static_cast<int>(c.freq()));
    if (m.imu().has_enable() && m.imu().enable().value()) return "START_IMU";
  }
  return "unexpected: " + m.ShortDebugString();
}

}  // namespace

core::Task<Result<void, link::IoError>> FakeLink::send_frame(std::vector<std::uint8_t> frame) {
  // The count includes pauses, and a failing send records no step, so once the limit is reached
  // every later send fails too. For example, with fail_from(2) the third step and all after it
  // fail.
  if (fail_from_ && steps_.size() >= *fail_from_) {
    co_return Err{link::IoError{std::make_error_code(std::errc::broken_pipe), failure_}};
  }
  Step step;
  std::span<const std::uint8_t> rest(frame);
  // One write may carry several frames back to back: the first becomes `sent`, and the rest go to
  // `joined`.
  while (!rest.empty()) {
    EXPECT_GE(rest.size(), kHeader + kTrailer);
    // A shorter remainder cannot hold a header and trailer. The expectation reports it, and the
    // loop stops rather than read past the end.
    if (rest.size() < kHeader + kTrailer) break;
    const std::size_t body = rest[kLengthAt] | (std::size_t{rest[kLengthAt + 1]} << 8);
    zento_proto::AppMain message;
    EXPECT_TRUE(message.ParseFromArray(rest.data() + kHeader, static_cast<int>(body)));
    if (step.sent) step.joined.push_back(std::move(message));
    else step.sent = std::move(message);
    // min keeps the subspan in range when the length field claims more bytes than remain.
    rest = rest.subspan(std::min(rest.size(), kHeader + body + kTrailer));
  }
  steps_.push_back(std::move(step));
  co_return Result<void, link::IoError>();
}

link::ChunkReceiver FakeLink::subscribe_data_stream() { return chunks_.subscribe(); }

void FakeLink::fail_from(std::size_t step, std::string text) {
  fail_from_ = step;
  failure_ = std::move(text);
}

// The returned function holds `this`, so the link must outlive the sequence that pauses through
// it.
std::function<core::Task<void>(std::chrono::milliseconds)> FakeLink::pause() {
  return [this](std::chrono::milliseconds d) -> core::Task<void> {
    steps_.push_back(Step{.pause = d});
    co_return;
  };
}

std::vector<std::string> FakeLink::script() const {
  std::vector<std::string> out;
  for (const auto& step : steps_) {
    // A step without a sent message is a pause, whose duration pause() always sets.
    if (!step.sent) {
      out.push_back(fmt::format("pause {}", step.pause->count()));
      continue;
    }
    std::string names = name_of(*step.sent);
    for (const auto& m : step.joined) names += " + " + name_of(m);
    out.push_back(std::move(names));
  }
  return out;
}

}  // namespace zento::client::testing
