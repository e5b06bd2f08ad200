// The shared banks: what they are designed as, what set_env_noise_cfg changes (and leaves alone
// when it refuses a rate), and how the bank filters pick their bank and channel.
#include "dsp/bank_filters.h"
#include "dsp/banks.h"
#include "dsp/butterworth.h"
#include "dsp/notch.h"
#include "dsp/zero_phase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace zento::dsp {
namespace {

// A 50 Hz sine of amplitude 10 at a 250 Hz sample rate, plus a slow sine and a ramp that repeats
// every 11 samples. This moves every filter's state away from zero.
std::vector<double> test_signal(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = 10 * std::sin(2 * M_PI * 50 * i / 250.0) + std::sin(0.05 * i) + (i % 11) * 0.1;
  return x;
}

// Compares object representations byte by byte, so two filters match only when every stored byte,
// state included, is equal.
template <class T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every bank filter starts from the 250 Hz design with zero state.
class Banks : public testing::Test {
 protected:
  // The banks are shared globals, so every test starts from the default rate with 50 and 60 Hz
  // removal.
  void SetUp() override { ASSERT_TRUE(set_env_noise_cfg(NoiseType::kFiftyAndSixty, kDefaultBankRate).ok()); }
};

// After a switch to 500 Hz, each bank that follows the rate equals a fresh 500 Hz design, while
// the four fixed banks keep their 250 Hz sections.
TEST_F(Banks, SetEnvNoiseCfgRedesignsTheRateFollowingBanksOnly) {
  ASSERT_TRUE(set_env_noise_cfg(NoiseType::kSixty, 500.0).ok());
  EXPECT_EQ(NOISE_TYPE->value, NoiseType::kSixty);
  // Channels 0 and 31 are the two ends of the 32-channel range.
  for (std::size_t ch : {std::size_t{0}, std::size_t{31}}) {
    EXPECT_EQ(NOTCH_50_BANK->channels[ch], design_notch(50, 500, 30));
    EXPECT_EQ(NOTCH_60_BANK->channels[ch], design_notch(60, 500, 30));
    EXPECT_EQ(BANDSTOP_50_SOS_BANK->channels[ch], *design_band_stop(4, 500, 49, 51));
    EXPECT_EQ(BANDSTOP_60_SOS_BANK->channels[ch], *design_band_stop(4, 500, 59, 61));
    EXPECT_EQ(EEG_SOS_BANK->channels[ch], *design_band_pass(4, 500, 2, 45));
    EXPECT_EQ(IMPEDANCE_SOS_BANK->channels[ch], *design_band_pass(4, 500, 30, 32));
    EXPECT_TRUE(same_bytes(BANDSTOP_50_BANK->channels[ch], make_band_stop(500, 49, 51)));
    EXPECT_TRUE(same_bytes(BANDSTOP_60_BANK->channels[ch], make_band_stop(500, 59, 61)));
    EXPECT_TRUE(same_bytes(EEG_BANDPASS_BANK->channels[ch], make_band_pass(500, 2, 45)));
    EXPECT_TRUE(same_bytes(IMPEDANCE_BANDPASS_BANK->channels[ch], make_band_pass(500, 30, 32)));
    // The four fixed banks keep their 250 Hz designs.
    EXPECT_EQ(BANDSTOP_SOS_BANK->channels[ch], *design_band_stop(4, 250, 49, 51));
    EXPECT_EQ(LOWPASS_SOS_BANK->channels[ch], *design_low_pass(4, 250, 30));
    EXPECT_EQ(HIGHPASS_SOS_BANK->channels[ch], *design_high_pass(4, 250, 1));
    EXPECT_EQ(BANDPASS_SOS_BANK->channels[ch], *design_band_pass(4, 250, 8, 13));
  }
}

// The same rate twice still starts every stateful channel afresh.
TEST_F(Banks, SetEnvNoiseCfgZeroesTheState) {
  // The three stateful filters run on channel 3 first, so that setting the unchanged default rate
  // has real state to reset.
  std::vector<double> x = test_signal(50);
  ASSERT_TRUE(remove_env_noise(x, 3).ok());
  ASSERT_TRUE(apply_eeg_filter(x, 3).ok());
  ASSERT_TRUE(apply_impedance_filter(x, 3).ok());
  // This confirms the state really moved; without it, the checks below would pass trivially.
  ASSERT_NE(BANDSTOP_50_BANK->channels[3].w1, 0.0);

  ASSERT_TRUE(set_env_noise_cfg(NoiseType::kFiftyAndSixty, kDefaultBankRate).ok());
  EXPECT_TRUE(same_bytes(BANDSTOP_50_BANK->channels[3], make_band_stop(250, 49, 51)));
  EXPECT_TRUE(same_bytes(BANDSTOP_60_BANK->channels[3], make_band_stop(250, 59, 61)));
  EXPECT_TRUE(same_bytes(EEG_BANDPASS_BANK->channels[3], make_band_pass(250, 2, 45)));
  EXPECT_TRUE(same_bytes(IMPEDANCE_BANDPASS_BANK->channels[3], make_band_pass(250, 30, 32)));
}

// A rate some design refuses fails before anything changes: the noise type, the designs and
// the running state all stay as they were.
TEST_F(Banks, RefusedRateChangesNothing) {
  // Filtering channel 0 first makes the snapshot include non-zero running state.
  std::vector<double> x = test_signal(50);
  ASSERT_TRUE(remove_env_noise(x, 0).ok());
  const BandStopFilter stop_before = BANDSTOP_50_BANK->channels[0];
  const SosSections notch_before = NOTCH_50_BANK->channels[0];
  const SosSections eeg_before = EEG_SOS_BANK->channels[31];

  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Finite rates are refused too. At 100 Hz the Nyquist frequency is 50, below the 51 Hz edge. At
  // 122 Hz it is 61, equal to the 61 Hz edge of the 60 Hz band.
  for (double fs : {100.0, 122.0, 0.0, -500.0, kNaN, kInf, -kInf}) {
    SCOPED_TRACE(fs);
    auto refused = set_env_noise_cfg(NoiseType::kFifty, fs);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), DesignError::kRefused);
    EXPECT_EQ(NOISE_TYPE->value, NoiseType::kFiftyAndSixty);
    EXPECT_TRUE(same_bytes(BANDSTOP_50_BANK->channels[0], stop_before));
    EXPECT_EQ(NOTCH_50_BANK->channels[0], notch_before);
    EXPECT_EQ(EEG_SOS_BANK->channels[31], eeg_before);
  }
  // At 122.5 Hz the Nyquist frequency is 61.25, just above 61, so the rate is accepted.
  EXPECT_TRUE(set_env_noise_cfg(NoiseType::kFifty, 122.5).ok());
}

// The noise type picks the mains filters: 50 Hz, 60 Hz, or 60 Hz over the 50 Hz output.
TEST_F(Banks, RemoveEnvNoiseFollowsTheNoiseType) {
  // For each noise type at 500 Hz, the stateful, zero-phase and notch removals are compared with
  // the same filters applied by hand. When both are selected, 60 Hz is applied after 50 Hz.
  const std::vector<double> signal = test_signal(120);
  struct Case {
    NoiseType type;
    bool fifty, sixty;
  };
  for (const Case c : {Case{NoiseType::kFifty, true, false}, Case{NoiseType::kSixty, false, true},
                       Case{NoiseType::kFiftyAndSixty, true, true}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    ASSERT_TRUE(set_env_noise_cfg(c.type, 500.0).ok());

    std::vector<double> expected = signal;
    // The filters are freshly made, which matches the bank state that set_env_noise_cfg has just
    // reset.
    BandStopFilter stop_50 = make_band_stop(500, 49, 51), stop_60 = make_band_stop(500, 59, 61);
    if (c.fifty) run(stop_50, expected);
    if (c.sixty) run(stop_60, expected);
    std::vector<double> got = signal;
    ASSERT_TRUE(remove_env_noise(got, 7).ok());
    EXPECT_EQ(got, expected);

    std::vector<double> zero_phase = signal;
    if (c.fifty) zero_phase = *zero_phase_filter(*design_band_stop(4, 500, 49, 51), zero_phase);
    if (c.sixty) zero_phase = *zero_phase_filter(*design_band_stop(4, 500, 59, 61), zero_phase);
    EXPECT_EQ(*remove_env_noise_sosfiltfilt(signal, 7), zero_phase);

    std::vector<double> notched = signal;
    if (c.fifty) notched = *zero_phase_filter(design_notch(50, 500, 30), notched);
    if (c.sixty) notched = *zero_phase_filter(design_notch(60, 500, 30), notched);
    EXPECT_EQ(*remove_env_noise_notch(signal, 7), notched);
  }
}

// Filtering a channel in chunks equals one call over the joined chunks; other channels keep
// their own state.
TEST_F(Banks, StatefulFiltersContinueEachChannel) {
  using Filter = Result<void, ChannelOutOfRange> (*)(std::span<double>, std::size_t);
  // The whole signal goes through channel 30. The same signal goes through channel 31 in two
  // halves, with channel 5 filtered and an empty span sent in between. Equal output shows that
  // channels keep separate state and that an empty call changes nothing.
  for (Filter filter : {&remove_env_noise, &apply_eeg_filter, &apply_impedance_filter}) {
    const std::vector<double> signal = test_signal(500);
    std::vector<double> whole = signal;
    ASSERT_TRUE(filter(whole, 30).ok());

    std::vector<double> chunked = signal;
    std::span<double> all(chunked);
    ASSERT_TRUE(filter(all.first(250), 31).ok());
    std::vector<double> other = signal;
    ASSERT_TRUE(filter(other, 5).ok());  // another channel in between
    ASSERT_TRUE(filter({}, 31).ok());
    ASSERT_TRUE(filter(all.subspan(250), 31).ok());
    EXPECT_EQ(chunked, whole);
  }
}

// Channels 32, 1000 and the largest size_t are refused with the channel in the error: directly by
// the stateful filters, and inside a variant by the zero-phase ones. Afterwards the states are
// byte-for-byte unchanged.
TEST_F(Banks, ChannelAbove31IsRefusedBeforeAnyStateChanges) {
  std::vector<double> x = test_signal(40);
  const auto stop_before = BANDSTOP_50_BANK->channels;
  const auto eeg_before = EEG_BANDPASS_BANK->channels;
  for (std::size_t channel : {std::size_t{32}, std::size_t{1000}, std::numeric_limits<std::size_t>::max()}) {
    SCOPED_TRACE(channel);
    EXPECT_EQ(remove_env_noise(x, channel).error().channel, channel);
    EXPECT_EQ(apply_eeg_filter(x, channel).error().channel, channel);
    EXPECT_EQ(apply_impedance_filter(x, channel).error().channel, channel);
    for (auto* filter : {&remove_env_noise_notch, &remove_env_noise_sosfiltfilt, &apply_eeg_sosfiltfilt,
                         &apply_impedance_sosfiltfilt, &apply_lowpass_filter, &apply_highpass_filter,
                         &apply_bandpass_filter, &apply_bandstop_filter}) {
      auto refused = filter(x, channel);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(std::get<ChannelOutOfRange>(refused.error()).channel, channel);
    }
  }
  EXPECT_TRUE(same_bytes(BANDSTOP_50_BANK->channels, stop_before));
  EXPECT_TRUE(same_bytes(EEG_BANDPASS_BANK->channels, eeg_before));
}

// Each zero-phase filter refuses a signal of exactly padlen samples with SignalTooShort carrying
// that padlen. It accepts padlen + 1 samples and returns the same length, so the limit is strict.
TEST_F(Banks, ZeroPhaseFiltersReportTheirPadding) {
  struct Case {
    ZeroPhaseResult (*filter)(std::span<const double>, std::size_t);
    std::size_t padlen;
  };
  const Case cases[] = {{&remove_env_noise_notch, 9},      {&remove_env_noise_sosfiltfilt, 27},
                        {&apply_eeg_sosfiltfilt, 27},      {&apply_impedance_sosfiltfilt, 27},
                        {&apply_lowpass_filter, 15},       {&apply_highpass_filter, 15},
                        {&apply_bandpass_filter, 27},      {&apply_bandstop_filter, 27}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.padlen);
    auto refused = c.filter(test_signal(c.padlen), 0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(std::get<SignalTooShort>(refused.error()).padlen, c.padlen);
    EXPECT_EQ(c.filter(test_signal(c.padlen + 1), 0)->size(), c.padlen + 1);
  }
}

// Filters and redesigns from several threads at once: every call completes and every stateful
// run sees one whole design (run under ThreadSanitizer this also checks the locking).
TEST_F(Banks, ConcurrentFiltersAndRedesigns) {
  // Thread t uses channels t*8 to t*8+7, so the filter threads never share a channel. A fifth
  // thread redesigns 50 times at 250 to 299 Hz, and every one of those rates must be accepted.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        std::vector<double> x = test_signal(64);
        const std::size_t channel = static_cast<std::size_t>(t * 8 + i % 8);
        EXPECT_TRUE(remove_env_noise(x, channel).ok());
        EXPECT_TRUE(apply_impedance_filter(x, channel).ok());
        EXPECT_TRUE(remove_env_noise_notch(x, channel).ok());
        EXPECT_TRUE(apply_eeg_sosfiltfilt(x, channel).ok());
      }
    });
  }
  threads.emplace_back([] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(set_env_noise_cfg(i % 2 ? NoiseType::kFifty : NoiseType::kSixty, 250.0 + i).ok());
  });
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace zento::dsp
