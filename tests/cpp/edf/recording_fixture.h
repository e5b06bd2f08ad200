// Whole recordings for the tests: EEG samples enter through batching as from a device, the
// recorder writes them, and EDFlib reads the file back.
#pragma once

#include "data/data_fixture.h"
#include "data/eeg_config.h"
#include "data/message_routing.h"
#include "edf/recording.h"
#include "edflib_file.h"
#include "proto/proto_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zento::edf::testing {

using data::testing::afe_frame_filled;
using zento::testing::run;

const EdfPatient kPatient{"P001", "M", "01-JAN-1990", "TestPatient"};
// A file of 32 signals at 250 samples per second.
constexpr std::uintmax_t kHeaderBytes = 256 * 34;
constexpr std::uintmax_t kRecordBytes = 32 * 250 * 2 + EdfWriter::kTalBytes;

class RecordingTest : public data::testing::DataStateTest {
 protected:
  // As after start_stream(fs=SR_250Hz): the rate is known, not assumed.
  void SetUp() override {
    DataStateTest::SetUp();
    data::record_written_eeg_config(1);
  }
  void TearDown() override {
    if (is_recording()) (void)run(stop_recording());
    DataStateTest::TearDown();
  }

  std::string start(const std::string& dir) {
    auto path = run(start_recording(dir, kPatient));
    EXPECT_TRUE(path) << path.error();
    return path ? *path : std::string();
  }

  // `count` EEG samples, every channel holding AFE word `word`, four per message.
  void feed(std::size_t count, std::int32_t word = 1000, std::size_t bad_sample = SIZE_MAX) {
    const std::vector<std::uint8_t> payload = afe_frame_filled(word);
    const std::vector<std::uint8_t> bad(payload.begin(), payload.end() - 1);
    for (std::size_t done = 0; done < count;) {
      std::vector<data::EegSampleView> samples;
      for (; samples.size() < 4 && done < count; ++done) {
        samples.push_back({sequence_++, done == bad_sample ? std::span(bad) : std::span(payload)});
      }
      data::process_eeg_samples("edf-test", samples);
    }
  }

  // The headset reports its EEG configuration, as in a reply: rate `freq` (an EegSr number).
  static void report(std::int32_t freq, std::int32_t gain = zento_proto::EEG_GAIN_6) {
    zento_proto::MainApp m;
    m.mutable_eeg()->mutable_config()->set_freq(static_cast<zento_proto::EegSr>(freq));
    m.mutable_eeg()->mutable_config()->set_gain(static_cast<zento_proto::EegGain>(gain));
    data::handle_received_message("edf-test", proto::ProtoMessage(m));
  }

  std::uint32_t sequence_ = 0;
};

}  // namespace zento::edf::testing
