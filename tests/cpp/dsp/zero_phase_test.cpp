// Zero-phase filtering: the padding it needs and what it preserves. Its agreement with
// scipy.signal.sosfiltfilt is checked by the Python tests, which have scipy.
#include "dsp/butterworth.h"
#include "dsp/notch.h"
#include "dsp/zero_phase.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zento::dsp {
namespace {

// The signal must be longer than the padding; the shortest accepted length is padding + 1.
TEST(ZeroPhase, NeedsASignalLongerThanThePadding) {
  struct Case {
    const char* name;
    SosSections sections;
    std::size_t padlen;
  };
  const Case cases[] = {
      {"order 4 low-pass", *design_low_pass(4, 250, 30), 15},
      {"order 4 high-pass", *design_high_pass(4, 250, 1), 15},
      {"order 4 band-pass", *design_band_pass(4, 250, 8, 13), 27},
      {"order 4 band-stop", *design_band_stop(4, 250, 49, 51), 27},
      {"notch", design_notch(50, 250, 30), 9},
      // The first-order section's zero b2 and a2 take its taps off: 3 * (2 * 2 + 1 - 1).
      {"order 3 low-pass", *design_low_pass(3, 250, 30), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zero_phase_padlen(c.sections), c.padlen);
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, c.padlen}) {
      auto refused = zero_phase_filter(c.sections, std::vector<double>(len, 1.0));
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error().length, len);
      EXPECT_EQ(refused.error().padlen, c.padlen);
    }
    auto accepted = zero_phase_filter(c.sections, std::vector<double>(c.padlen + 1, 1.0));
    ASSERT_TRUE(accepted.ok());
    EXPECT_EQ(accepted->size(), c.padlen + 1);
  }
}

// Starting each pass from the steady state means a constant passes a unity-gain filter unchanged
// and vanishes through a zero-gain one, with no transient at either end.
TEST(ZeroPhase, ConstantSignalHasNoEdgeTransient) {
  const std::vector<double> constant(40, 3.5);
  struct Case {
    SosSections sections;
    double dc_gain;
  };
  const Case cases[] = {{*design_low_pass(4, 250, 30), 1.0},
                        {*design_band_stop(4, 250, 49, 51), 1.0},
                        {*design_band_pass(4, 250, 8, 13), 0.0}};
  for (const Case& c : cases) {
    const std::vector<double> y = *zero_phase_filter(c.sections, constant);
    for (double v : y) EXPECT_NEAR(v, 3.5 * c.dc_gain, 1e-12);
  }
}

}  // namespace
}  // namespace zento::dsp
