/*
 * Checks decode_afe_frame, which turns a 108-byte AFE frame into 32 float channel values: exact
 * float32 results for extreme and unit words at each gain index, channels in payload order with
 * the per-chip status bytes ignored, and an empty row with rate-limited error logging for any
 * other length.
 */
#include "data/afe_decode.h"

#include "data_fixture.h"

#include <gtest/gtest.h>

#include <numeric>

namespace zento::data {
namespace {

using testing::afe_frame;
using testing::afe_frame_filled;
using Level = log::Level;

struct WordCase {
  std::int32_t word;
  std::uint32_t gain_index;
  float expected;
};

// Expected values: (9 / gain) × 2^-24 × 10^6 × word in float64, rounded once to float32.
TEST(AfeDecode, WordsAtEveryGainMatchExactFloat32Values) {
  // The unit-word rows show the divisor per index: index 1 gives 0.5364418029785156, index 4 gives
  // that divided by 6 (0.08940696716308594), index 7 that divided by 24 (0.022351741790771484).
  const WordCase cases[] = {
      {0x7FFFFF, 1, 4499999.5f},          {-0x800000, 1, -4500000.0f},
      {1, 1, 0.5364418029785156f},        {-1, 1, -0.5364418029785156f},
      {0x7FFFFF, 2, 2249999.75f},         {-0x800000, 2, -2250000.0f},
      {0x7FFFFF, 3, 1124999.875f},        {1, 3, 0.1341104507446289f},
      {0x7FFFFF, 4, 749999.9375f},        {-0x800000, 4, -750000.0f},
      {1, 4, 0.08940696716308594f},       {-1, 4, -0.08940696716308594f},
      {0x7FFFFF, 5, 562499.9375f},        {-1, 5, -0.06705522537231445f},
      {0x7FFFFF, 6, 374999.96875f},       {1, 6, 0.04470348358154297f},
      {0x7FFFFF, 7, 187499.984375f},      {-0x800000, 7, -187500.0f},
      {1, 7, 0.022351741790771484f},      {-1, 7, -0.022351741790771484f},
      // No gain and unknown indices scale like gain 6.
      {0x7FFFFF, 0, 749999.9375f},        {-1, 0, -0.08940696716308594f},
      {0x7FFFFF, 8, 749999.9375f},        {1, 0xFFFFFFFF, 0.08940696716308594f},
      {0, 4, 0.0f},
  };
  for (const WordCase& c : cases) {
    // Every channel carries the same word, so all 32 values must equal the one expected result.
    const auto values = decode_afe_frame(afe_frame_filled(c.word), c.gain_index);
    ASSERT_EQ(values.size(), 32u);
    for (float v : values) EXPECT_EQ(v, c.expected) << "word " << c.word << " gain " << c.gain_index;
  }
}

TEST(AfeDecode, ChannelsFollowPayloadOrderAndStatusWordsAreIgnored) {
  std::array<std::int32_t, 32> words;
  // The words run from -16 to 15, so channel 16 holds zero.
  std::iota(words.begin(), words.end(), -16);  // a distinct value per channel, signs mixed
  const auto reference = decode_afe_frame(afe_frame(words, 0x00), 1);
  const auto noisy_status = decode_afe_frame(afe_frame(words, 0xFF), 1);
  ASSERT_EQ(reference.size(), 32u);
  EXPECT_EQ(reference, noisy_status);
  for (std::size_t k = 0; k < 32; ++k) {
    EXPECT_EQ(reference[k], static_cast<float>(words[k] * (9.0 * 0x1p-24 * 1e6))) << "channel " << k;
  }
}

TEST(AfeDecode, WrongLengthGivesEmptyRowAndErrorsInBursts) {
  auto& logs = zento::testing::CaptureLogger::instance();
  // 108 is the only valid length; 107 and 109 sit on either side of it and 0 is an empty payload.
  for (std::size_t len : {std::size_t{0}, std::size_t{107}, std::size_t{109}}) {
    logs.clear();
    log::Throttle source;  // each length plays another device
    const std::vector<std::uint8_t> payload(len, 0x11);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(decode_afe_frame(payload, 4, source).empty());
    const auto errors = logs.messages(Level::Error, "zento_sdk::data_handler::afe_handler");
    // The throttle lets at least a burst of kBurst errors through but suppresses some of the 20
    // repeats; the first record names the bad length.
    ASSERT_GE(errors.size(), log::Throttle::kBurst);
    EXPECT_LT(errors.size(), 20u);
    EXPECT_EQ(errors[0], fmt::format("Invalid EEG data length: {}, expected 108", len));
  }
}

}  // namespace
}  // namespace zento::data
