// The command sequences over a recording link: their messages and pauses in order, the ids they
// draw and yield, the failure text of each step, and the sample rate a written configuration sets.
#include "client/command_sequences.h"
#include "data/eeg_config.h"
#include "fake_link.h"
#include "proto/msg_id.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <functional>

namespace zento::client {
namespace {

using testing::FakeLink;
using zento::testing::run;
using Script = std::vector<std::string>;
using Sequence = std::function<core::Task<Outcome<std::uint32_t>>(FakeLink&)>;

struct SequenceCase {
  std::string name;
  Sequence sequence;
  Script script;
  std::size_t rate_hz;  // EEG_SAMPLE_RATE afterwards; kUnchanged when no configuration was sent
  std::size_t result_step;  // the step whose message id the sequence yields
};

constexpr std::size_t kUnchanged = 1;

// Shown by the test names instead of the cases' bytes.
void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

Sequence start(EegOptions options) {
  return [options](FakeLink& link) { return sequences::start_acquisition(link, options, link.pause()); };
}
Sequence update(EegSettings settings) {
  return [settings](FakeLink& link) { return sequences::update_eeg_config(link, settings, link.pause()); };
}
Sequence enable(EegOptions options) {
  return [options](FakeLink& link) { return sequences::enable_eeg_stream_mode(link, options, link.pause()); };
}
Sequence set(EegSettings settings) {
  return [settings](FakeLink& link) { return sequences::set_eeg_config(link, settings); };
}

const SequenceCase kSequences[] = {
    {"StartWithoutOptions", start({}), {"START_EEG", "IMU_CFG 1", "pause 100", "START_IMU"}, kUnchanged, 0},
    // Missing options take SR_250Hz, GAIN_6 and NORMAL.
    {"StartWithGain", start({.gain = 7}),
     {"EEG_CFG 1/7/1", "pause 150", "START_EEG", "IMU_CFG 1", "pause 100", "START_IMU"}, 250, 2},
    // SR_None stands for the device's default of 250 Hz, not for 0.
    {"StartWithSrNone", start({.fs = 0}),
     {"EEG_CFG 0/4/1", "pause 150", "START_EEG", "IMU_CFG 1", "pause 100", "START_IMU"}, 250, 2},
    {"Update", update({2, 2, 3}), {"STOP_EEG", "pause 150", "EEG_CFG 2/2/3", "pause 150", "START_EEG"}, 500, 4},
    {"EnableWithoutOptions", enable({}), {"STOP_EEG", "pause 150", "START_EEG"}, kUnchanged, 2},
    {"EnableWithRate", enable({.fs = 4}),
     {"STOP_EEG", "pause 150", "EEG_CFG 4/4/1", "pause 150", "START_EEG"}, 2000, 4},
    {"Set", set({3, 7, 4}), {"EEG_CFG 3/7/4"}, 1000, 0},
};

class SequenceTable : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTable, SendsItsMessagesAndPausesInOrderAndYieldsTheRightId) {
  const auto& c = GetParam();
  FakeLink link;
  data::EEG_SAMPLE_RATE.store(kUnchanged);
  proto::MSG_ID_COUNTER.store(100);

  auto outcome = run(c.sequence(link));

  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(link.script(), c.script);
  EXPECT_EQ(data::EEG_SAMPLE_RATE.load(), c.rate_hz);
  // Each message draws its id just before it is sent: consecutive ids in the order of sending.
  std::uint32_t expected_id = 100;
  for (const auto& step : link.steps()) {
    if (step.sent) EXPECT_EQ(step.sent->msg_id(), expected_id++);
  }
  EXPECT_EQ(*outcome, link.steps()[c.result_step].sent->msg_id());
}

INSTANTIATE_TEST_SUITE_P(Sequences, SequenceTable, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return info.param.name; });

struct FailureCase {
  std::string name;
  Sequence sequence;
  std::size_t failing_step;
  std::string text;
  Script sent_before;
  std::size_t rate_hz = kUnchanged;
};

const FailureCase kFailures[] = {
    {"StartConfig", start({.fs = 2}), 0, "Failed to send EEG configuration: down", {}},
    {"StartEeg", start({}), 0, "Failed to start EEG stream: down", {}},
    {"StartImuConfig", start({}), 1, "Failed to send default IMU configuration: down", {"START_EEG"}},
    {"StartImu", start({}), 3, "Failed to start IMU stream: down", {"START_EEG", "IMU_CFG 1", "pause 100"}},
    {"UpdateStop", update({2, 2, 3}), 0, "Failed to stop EEG stream: down", {}},
    {"UpdateConfig", update({2, 2, 3}), 2, "Failed to send EEG configuration: down", {"STOP_EEG", "pause 150"}},
    {"UpdateResume", update({2, 2, 3}), 4, "Failed to resume EEG stream: down",
     {"STOP_EEG", "pause 150", "EEG_CFG 2/2/3", "pause 150"}, 500},
    {"EnableStop", enable({}), 0, "Failed to stop impedance detection: down", {}},
    {"EnableConfig", enable({.fs = 2}), 2, "Failed to send EEG configuration: down", {"STOP_EEG", "pause 150"}},
    {"EnableStart", enable({}), 2, "Failed to start EEG stream: down", {"STOP_EEG", "pause 150"}},
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureTable : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTable, AFailedStepEndsTheSequenceWithItsTextAndUndoesNothing) {
  const auto& c = GetParam();
  FakeLink link;
  link.fail_from(c.failing_step, "down");
  data::EEG_SAMPLE_RATE.store(kUnchanged);

  auto outcome = run(c.sequence(link));

  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), c.text);
  EXPECT_EQ(link.script(), c.sent_before);
  // Only a configuration that was written sets the rate.
  EXPECT_EQ(data::EEG_SAMPLE_RATE.load(), c.rate_hz);
}

INSTANTIATE_TEST_SUITE_P(Sequences, FailureTable, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zento::client
