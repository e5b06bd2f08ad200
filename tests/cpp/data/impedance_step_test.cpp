// The impedance step: windows of the chip under test, the table and the formula, loop checking,
// the discard of a stale start, unmeasurable test signals and undecodable frames, callbacks that
// reset the state from inside, and the warning of a measurement that does not fit its data.
#include "data/impedance_callback_hook.h"
#include "data/impedance_measurement.h"
#include "data/impedance_rates.h"
#include "data/impedance_state.h"
#include "data/impedance_step.h"

#include "core/log_targets.h"
#include "data_fixture.h"
#include "device_frame.h"
#include "dsp/banks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

namespace zento::data {
namespace {

using testing::afe_frame;
using testing::eeg_data_message;
using Level = log::Level;

// Rate at which the sine below is sampled, and the rate the SetUp builds the band filters for, so
// the generated signal and the filters agree.
constexpr double kRate = 250;
// Frequency of the generated sine: at seq 2 the phase is 2π·31.2·2/250 ≈ 1.568 rad, close to the
// peak.
constexpr double kTestSignalHz = 31.2;
// About 0.536 µV per count, so a 100 µV peak is lround(186.4) = 186 counts.
constexpr double kMicrovoltsPerCount = 9.0 * 1e6 / 16777216.0;  // gain index 1

// A lead-off frame: the test signal of `peak_uv` on every channel at sample `seq`.
std::vector<std::uint8_t> test_signal_frame(std::uint32_t seq, double peak_uv) {
  // Every one of the 32 channels gets the same count, so each chip's block sees the same signal.
  std::array<std::int32_t, 32> words;
  // The phase comes from the sample's sequence number, so the sine stays continuous across
  // messages as long as numbering runs on. Seq 0 gives level 0 and a frame of zeros.
  const double level = std::sin(2 * std::numbers::pi * kTestSignalHz * seq / kRate);
  words.fill(static_cast<std::int32_t>(std::lround(peak_uv * level / kMicrovoltsPerCount)));
  return afe_frame(words);
}

// Record of what the two callbacks were handed. The mutex guards both lists while a callback
// appends to them.
struct Calls {
  std::mutex mutex;
  std::vector<std::pair<std::uint8_t, std::vector<float>>> tables;
  // Only the chip of each switch request is kept; frequency and current are ignored.
  std::vector<LeadOffChip> switches;
};

class ImpedanceStepTest : public testing::DataStateTest {
 protected:
  void SetUp() override {
    DataStateTest::SetUp();
    // The banks' state runs on from test to test otherwise.
    ASSERT_TRUE(dsp::set_env_noise_cfg(dsp::NoiseType::kFiftyAndSixty, kRate).ok());
    // The 32 values are copied into a vector so the test can read them after the callback returns.
    IMPEDANCE_CALLBACK_HOOK->set([this](std::uint8_t chip, std::span<const float, 32> values) {
      std::lock_guard lock(calls_.mutex);
      calls_.tables.emplace_back(chip, std::vector<float>(values.begin(), values.end()));
    });
    // Records every lead-off switch the step requests, in order.
    set_leadoff_command_callback([this](LeadOffChip chip, std::uint8_t, std::uint8_t) {
      std::lock_guard lock(calls_.mutex);
      calls_.switches.push_back(chip);
    });
  }

  // `messages` messages of `per_message` samples tagged `chip`, numbered on from next_seq_.
  void feed(LeadOffChip chip, int messages, int per_message = 2, double peak_uv = 100) {
    // Each message must hold 1 to 4 samples, because eeg_data_message only has four sample slots.
    for (int m = 0; m < messages; ++m) {
      // The message is built with empty payloads and the chip tag. Each payload is then replaced
      // below.
      auto message = eeg_data_message(next_seq_, per_message, {}, static_cast<zento_proto::EegChip>(chip));
      zento_proto::EegData& data = *message.mutable_eeg()->mutable_data();
      // Each sample carries its own point of the sine.
      for (int i = 0; i < per_message; ++i) {
        // Maps index 0 to 3 onto sample_1 to sample_4. Any index of 3 or more lands on sample_4.
        zento_proto::EegSample* sample = i == 0   ? data.mutable_sample_1()
                                         : i == 1 ? data.mutable_sample_2()
                                         : i == 2 ? data.mutable_sample_3()
                                                  : data.mutable_sample_4();
        auto frame = test_signal_frame(sample->timestamp(), peak_uv);
        sample->set_data(frame.data(), frame.size());
      }
      // Advancing the counter makes consecutive feed calls continue the sequence, unless a test
      // sets next_seq_ itself.
      next_seq_ += static_cast<std::uint32_t>(per_message);
      // Only the EegData part is handed over; its lead-off chip tag decides which window, if any,
      // takes the frames.
      process_impedance_data(data);
    }
  }

  // Windows are indexed by chip minus one, so Chip1 is window 0. Callers pass Chip1 to Chip4.
  std::size_t window_size(LeadOffChip chip) {
    std::lock_guard lock(IMPEDANCE_STATE->mutex);
    return IMPEDANCE_STATE->windows[static_cast<std::size_t>(chip) - 1].size();
  }

  LeadOffChip current_chip() {
    std::lock_guard lock(IMPEDANCE_STATE->mutex);
    return IMPEDANCE_STATE->settings.chip;
  }

  Calls calls_;
  std::uint32_t next_seq_ = 0;
};

// 124 two-sample messages make 248 frames, still short of the 250-frame window. Progress is logged
// every 50 frames.
TEST_F(ImpedanceStepTest, AWindowOfTwoSampleMessagesIsMeasuredAtTheHundredAndTwentyFifth) {
  feed(LeadOffChip::Chip1, 124);
  EXPECT_TRUE(calls_.tables.empty());
  EXPECT_EQ(logs().messages(Level::Info, "zento_sdk::zento::data"),
            (std::vector<std::string>{"Chip1, len: 50", "Chip1, len: 100", "Chip1, len: 150", "Chip1, len: 200"}));

  // The 125th message brings the window to 250 frames: one table is produced and the window is
  // emptied.
  feed(LeadOffChip::Chip1, 1);
  ASSERT_EQ(calls_.tables.size(), 1u);
  EXPECT_EQ(calls_.tables[0].first, 1);
  EXPECT_TRUE(logs().contains(Level::Debug, "Chip1, offset:0, len: 250, seqNum from 0 to 249"));
  EXPECT_EQ(window_size(LeadOffChip::Chip1), 0u);
  // Without loop checking the same chip is measured again, and no switch is requested.
  EXPECT_EQ(current_chip(), LeadOffChip::Chip1);
  EXPECT_TRUE(calls_.switches.empty());
}

// The step starts with Chip1 under test. Frames tagged Chip2 or None neither fill a window nor
// log.
TEST_F(ImpedanceStepTest, FramesOfAnotherChipChangeNothing) {
  feed(LeadOffChip::Chip2, 200);
  feed(LeadOffChip::None, 200);
  EXPECT_EQ(window_size(LeadOffChip::Chip2), 0u);
  EXPECT_EQ(window_size(LeadOffChip::Chip1), 0u);
  EXPECT_TRUE(calls_.tables.empty());
  EXPECT_TRUE(logs().records().empty());
}

// 83 × 3 = 249 frames, then 3 more make 252. The window keeps the newest 250, seq 2 to 251.
TEST_F(ImpedanceStepTest, AnOverfullWindowKeepsTheNewestFrames) {
  feed(LeadOffChip::Chip1, 83, 3);  // 249 frames
  feed(LeadOffChip::Chip1, 1, 3);   // 252
  ASSERT_EQ(calls_.tables.size(), 1u);
  EXPECT_TRUE(logs().contains(Level::Debug, "Chip1, offset:0, len: 250, seqNum from 2 to 251"));
}

// The ten Chip3 messages count only while Chip3 is under test. Its turn then needs 115 more
// messages to reach 250 frames. After Chip4 the cycle returns to Chip1.
TEST_F(ImpedanceStepTest, LoopCheckingMeasuresEachChipInTurnAndRequestsEachSwitch) {
  reset_leadoff_state(true, kLeadOffAc31p2Hz, kLeadOffCur6nA);
  for (auto chip : {LeadOffChip::Chip1, LeadOffChip::Chip2, LeadOffChip::Chip3, LeadOffChip::Chip4,
                    LeadOffChip::Chip1}) {
    feed(LeadOffChip::Chip3, 10);  // ignored unless Chip3 is under test, when it starts the window
    feed(chip, 125 - (chip == LeadOffChip::Chip3 ? 10 : 0));
  }
  std::vector<std::uint8_t> measured;
  for (const auto& [chip, values] : calls_.tables) measured.push_back(chip);
  EXPECT_EQ(measured, (std::vector<std::uint8_t>{1, 2, 3, 4, 1}));
  EXPECT_EQ(calls_.switches, (std::vector<LeadOffChip>{LeadOffChip::Chip2, LeadOffChip::Chip3, LeadOffChip::Chip4,
                                                       LeadOffChip::Chip1, LeadOffChip::Chip2}));
  EXPECT_TRUE(logs().contains(Level::Info, "run_next_leadoff_check, lead_off_chip: Chip3"));
  // Each chip's block was written by its own window, the rest kept from before.
  const auto& last = calls_.tables.back().second;
  // After a full cycle every 8-channel block was measured at least once, so no entry is still
  // zero.
  for (std::size_t k = 0; k < 32; ++k) EXPECT_NE(last[k], 0.f) << k;
}

// Clearing the hook skips only the report. Values[0] lies in Chip1's measured block; values[8]
// lies in Chip2's unmeasured block and stays zero.
TEST_F(ImpedanceStepTest, WithoutAnImpedanceCallbackTheTableIsStillComputedAndTheSwitchStillRequested) {
  IMPEDANCE_CALLBACK_HOOK->clear();
  reset_leadoff_state(true, kLeadOffAc31p2Hz, kLeadOffCur6nA);
  feed(LeadOffChip::Chip1, 125);
  EXPECT_EQ(current_chip(), LeadOffChip::Chip2);
  EXPECT_EQ(calls_.switches, std::vector<LeadOffChip>{LeadOffChip::Chip2});
  std::lock_guard lock(IMPEDANCE_STATE->mutex);
  EXPECT_NE(IMPEDANCE_STATE->values[0], 0.f);
  EXPECT_EQ(IMPEDANCE_STATE->values[8], 0.f);
}

TEST_F(ImpedanceStepTest, ResetStartsOverAtChip1WithZerosAndEmptyWindows) {
  reset_leadoff_state(true, kLeadOffAc31p2Hz, kLeadOffCur6nA);
  feed(LeadOffChip::Chip1, 125);
  feed(LeadOffChip::Chip2, 30);
  reset_leadoff_state(true, kLeadOffAc31p2Hz, kLeadOffCur6nA);
  std::lock_guard lock(IMPEDANCE_STATE->mutex);
  const ImpedanceState& s = *IMPEDANCE_STATE;
  EXPECT_EQ(s.settings.chip, LeadOffChip::Chip1);
  // Reset restores the allowance of one stale-start discard, which the next test uses up.
  EXPECT_EQ(s.settings.discard_count, 1u);
  for (float v : s.values) EXPECT_EQ(v, 0.f);
  for (const auto& w : s.windows) EXPECT_TRUE(w.empty());
}

// empty_impedance_windows clears the frames but, unlike reset_leadoff_state, does not restore the
// allowance. So the second out-of-order message is appended, not a restart.
TEST_F(ImpedanceStepTest, ARestartedWindowWhoseStartIsNewerThanTheMessageIsThrownAwayOnce) {
  next_seq_ = 1000;
  feed(LeadOffChip::Chip1, 1);  // window: 1000, 1001
  next_seq_ = 10;
  feed(LeadOffChip::Chip1, 1);  // older than the window's start: the window restarts at 10
  EXPECT_EQ(window_size(LeadOffChip::Chip1), 2u);
  empty_impedance_windows();
  next_seq_ = 1000;
  feed(LeadOffChip::Chip1, 1);
  next_seq_ = 10;
  feed(LeadOffChip::Chip1, 1);  // the allowance is used up: kept
  EXPECT_EQ(window_size(LeadOffChip::Chip1), 4u);
}

// 500 messages are four 250-frame windows. Checking only the last table lets the filters settle
// first.
TEST_F(ImpedanceStepTest, TheTestSignalGivesThePeakOverTheCurrentLessTenKiloOhm) {
  // Several windows let the band filters settle; 100 uV peak at 6 nA is 6.667 kOhm.
  feed(LeadOffChip::Chip1, 125 * 4);
  const auto& table = calls_.tables.back().second;
  // 100 µV / 0.006 µA = 16.667 kΩ, minus 10 gives 6.667. Only Chip1's channels 0 to 7 are
  // measured.
  for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(table[k], 100 / 0.006 / 1000 - 10, 0.05) << k;
  for (std::size_t k = 8; k < 32; ++k) EXPECT_EQ(table[k], 0.f) << k;
  // A weak signal gives a value below zero.
  feed(LeadOffChip::Chip1, 125 * 2, 2, 10);
  // A 10 µV peak gives 1.667 − 10 = −8.333 kΩ.
  EXPECT_LT(calls_.tables.back().second[0], 0.f);
}

TEST(ImpedanceFormula, ByTestCurrent) {
  // The formula takes an RMS level: 100/√2 is the RMS of a 100 µV peak sine.
  const double rms_100uv_peak = 100 / std::numbers::sqrt2;
  // By the expected values, current indexes 0 and 1 both give the 6 nA result, 2 gives 24 nA, and
  // 3 and 4 give 6 µA and 24 µA (100/6000 kΩ − 10 ≈ −9.983).
  const std::pair<std::uint8_t, double> cases[] = {
      {0, 100 / 0.006 / 1000 - 10}, {1, 6.6667}, {2, 100 / 0.024 / 1000 - 10}, {3, 100 / 6.0 / 1000 - 10},
      {4, 100 / 24.0 / 1000 - 10},
  };
  for (auto [current, expected] : cases) EXPECT_NEAR(impedance_kohm(rms_100uv_peak, current), expected, 1e-4);
}

TEST_F(ImpedanceStepTest, OtherTestSignalsGiveNanWithOneWarningPerResetAndCycleAsUsual) {
  for (std::uint8_t freq : {0, 1, 2, 4}) {
    SCOPED_TRACE(static_cast<int>(freq));
    logs().clear();
    calls_.tables.clear();
    calls_.switches.clear();
    reset_leadoff_state(true, freq, kLeadOffCur6nA);
    feed(LeadOffChip::Chip1, 125);
    feed(LeadOffChip::Chip2, 125);
    ASSERT_EQ(calls_.tables.size(), 2u);
    // tables[1] is Chip2's report. Channels 0 to 15 (Chip1's and Chip2's blocks) are NaN, and
    // channel 16 is still unmeasured.
    for (std::size_t k = 0; k < 16; ++k) EXPECT_TRUE(std::isnan(calls_.tables[1].second[k])) << k;
    EXPECT_EQ(calls_.tables[1].second[16], 0.f);
    EXPECT_EQ(calls_.switches, (std::vector<LeadOffChip>{LeadOffChip::Chip2, LeadOffChip::Chip3}));
    // Two measurements after one reset still produce a single warning.
    EXPECT_EQ(logs().messages(Level::Warn).size(), 1u);
  }
}

// The filters are built for one rate and the window counts frames: a measurement whose data come
// at another rate, or fill less than a second, is warned of once, at its first frames.
TEST_F(ImpedanceStepTest, AMeasurementThatDoesNotFitItsDataIsWarnedOfOnce) {
  struct Case {
    zento_proto::EegSr reported;  // EEG_SR_NONE: no rate reported
    double filters_hz;
    std::size_t window;
    bool warns;
  };
  // Per the cases, a warning comes when the reported rate differs from the filter rate, or the
  // window is not one second at that rate. No reported rate counts as 250 Hz.
  const Case cases[] = {
      {zento_proto::EEG_SR_NONE, 250, 250, false},  {zento_proto::EEG_SR_250Hz, 250, 250, false},
      {zento_proto::EEG_SR_1000Hz, 250, 250, true}, {zento_proto::EEG_SR_1000Hz, 1000, 250, true},
      {zento_proto::EEG_SR_1000Hz, 1000, 1000, false}, {zento_proto::EEG_SR_250Hz, 250, 100, true},
      {zento_proto::EEG_SR_500Hz, 250, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.reported << " " << c.filters_hz << " " << c.window);
    EEG_CONFIG->replace_if_changed({c.reported, 0, 0}, [] {});
    ASSERT_TRUE(dsp::set_env_noise_cfg(dsp::NoiseType::kFiftyAndSixty, c.filters_hz).ok());
    ASSERT_TRUE(set_cfg(250, 100, c.window).ok());
    // Two measurements per case, each after its own reset, so the single warning must recur after
    // each reset.
    for (int measurement = 0; measurement < 2; ++measurement) {
      logs().clear();
      calls_.tables.clear();
      reset_leadoff_state(false, kLeadOffAc31p2Hz, kLeadOffCur6nA);
      // c.window messages of two frames fill exactly two windows of c.window frames.
      feed(LeadOffChip::Chip1, static_cast<int>(c.window));  // two windows
      EXPECT_EQ(calls_.tables.size(), 2u);
      EXPECT_EQ(logs().messages(Level::Warn, log::targets::kData).size(), c.warns ? 1u : 0u);
    }
  }
}

// The warning names the rates, and only the calls that fix what is wrong.
TEST(ImpedanceRates, TheWarningNamesTheRatesAndTheCallsThatFitThem) {
  // 250 frames at 1000 Hz is 250/1000 = 0.25 s. Both calls are named because both the filters and
  // the window are wrong.
  EXPECT_EQ(impedance_rate_warning({1000, 250, 250}),
            "Impedance values will be wrong: the headset's data come at 1000 Hz, the impedance filters are built for "
            "250 Hz and a window of 250 frames holds 0.25 s of data. Call set_env_noise_cfg(noise_type, 1000) and "
            "set_cfg(eeg_buffer_len, imu_buffer_len, 1000) for filters at the headset's rate and a window of one "
            "second");
  EXPECT_EQ(impedance_rate_warning({1000, 250, 1000}),
            "Impedance values will be wrong: the headset's data come at 1000 Hz, the impedance filters are built for "
            "250 Hz and a window of 1000 frames holds 1 s of data. Call set_env_noise_cfg(noise_type, 1000) for "
            "filters at the headset's rate");
  EXPECT_EQ(impedance_rate_warning({1000, 1000, 250}),
            "Impedance values will be wrong: the headset's data come at 1000 Hz, the impedance filters are built for "
            "1000 Hz and a window of 250 frames holds 0.25 s of data. Call set_cfg(eeg_buffer_len, imu_buffer_len, "
            "1000) for a window of one second");
  EXPECT_EQ(impedance_rate_warning({250, 250, 250}), std::nullopt);
  // 500 frames at 250 Hz is 2 s, and the rates match, so there is no warning.
  EXPECT_EQ(impedance_rate_warning({250, 250, 500}), std::nullopt);
}

TEST_F(ImpedanceStepTest, UndecodableFramesAreLeftOutAndNoneLeftGivesNan) {
  // A 4-frame window is filled by one 4-sample message.
  ASSERT_TRUE(set_cfg(250, 100, 4).ok());
  auto message = eeg_data_message(0, 4, std::vector<std::uint8_t>(50, 1), zento_proto::CHIP_1);
  // All four 50-byte payloads are undecodable. With no frame left, Chip1's block is NaN.
  process_impedance_data(message.eeg().data());
  ASSERT_EQ(calls_.tables.size(), 1u);
  for (std::size_t k = 0; k < 8; ++k) EXPECT_TRUE(std::isnan(calls_.tables[0].second[k]));

  // Only sample 2 now carries a decodable payload. The same message fills a fresh window.
  message.mutable_eeg()->mutable_data()->mutable_sample_2()->set_data(std::string(108, '\0'));
  process_impedance_data(message.eeg().data());
  ASSERT_EQ(calls_.tables.size(), 2u);
  // One frame of zeros decodes: zero signal, 0 - 10 kOhm.
  EXPECT_EQ(calls_.tables[1].second[0], -10.f);
}

TEST_F(ImpedanceStepTest, CallbacksMayResetTheStateAndEmptyTheWindowsFromInside) {
  // Emptying the windows from inside the report must not disturb the step that is calling it.
  IMPEDANCE_CALLBACK_HOOK->set([this](std::uint8_t chip, std::span<const float, 32>) {
    empty_impedance_windows();
    std::lock_guard lock(calls_.mutex);
    calls_.tables.emplace_back(chip, std::vector<float>{});
  });
  set_leadoff_command_callback([this](LeadOffChip chip, std::uint8_t freq, std::uint8_t current) {
    // The reset runs inside the switch request, after the step has already moved to Chip2.
    reset_leadoff_state(true, freq, current);
    std::lock_guard lock(calls_.mutex);
    calls_.switches.push_back(chip);
  });
  reset_leadoff_state(true, kLeadOffAc31p2Hz, kLeadOffCur6nA);
  feed(LeadOffChip::Chip1, 125);
  EXPECT_EQ(calls_.tables.size(), 1u);
  EXPECT_EQ(calls_.switches, std::vector<LeadOffChip>{LeadOffChip::Chip2});
  EXPECT_EQ(current_chip(), LeadOffChip::Chip1);  // the callable's reset came last
}

TEST_F(ImpedanceStepTest, RoutingHandsLeadOffFramesToTheStepAndUntaggedOnesToBatching) {
  // Three lead-off-tagged samples go to the impedance step, and four untagged ones go to batching.
  // Only the first three reach Chip1's window.
  handle_received_message("dev", proto::ProtoMessage(eeg_data_message(0, 3, afe_frame({}), zento_proto::CHIP_1)));
  handle_received_message("dev", proto::ProtoMessage(eeg_data_message(3, 4, afe_frame({}))));
  EXPECT_EQ(window_size(LeadOffChip::Chip1), 3u);
}

}  // namespace
}  // namespace zento::data
