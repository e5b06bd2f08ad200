// The designers against the sections scipy.signal designs (tests/vectors/filter_designs.txt,
// written by make_filter_designs.py), and the designs they refuse.
#include "dsp/butterworth.h"
#include "dsp/notch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace zento::dsp {
namespace {

// One case from the vector file: a header line followed by the section lines that belong to it.
struct DesignCase {
  std::string kind;
  std::uint64_t order;
  double fs;
  std::vector<double> args;  // cut-offs, or f0 and quality for a notch
  SosSections expected;
};

// A line starting with a letter begins a new case: kind, order, rate, then any remaining numbers
// as args. Any other line that is not blank or a '#' comment adds one six-coefficient section to
// the latest case. A missing file gives zero cases.
std::vector<DesignCase> load_designs() {
  std::ifstream in(std::string(ZENTO_VECTORS_DIR) + "/filter_designs.txt");
  std::vector<DesignCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    if (std::isalpha(static_cast<unsigned char>(line[0]))) {
      DesignCase c;
      fields >> c.kind >> c.order >> c.fs;
      for (double v; fields >> v;) c.args.push_back(v);
      cases.push_back(std::move(c));
    } else {
      SosSection s;
      fields >> s.b0 >> s.b1 >> s.b2 >> s.a0 >> s.a1 >> s.a2;
      cases.back().expected.push_back(s);
    }
  }
  return cases;
}

// Any kind other than the four band names is treated as a notch, with args holding f0 and quality;
// the order is not used for it.
Result<SosSections, DesignError> design(const DesignCase& c) {
  if (c.kind == "lowpass") return design_low_pass(c.order, c.fs, c.args[0]);
  if (c.kind == "highpass") return design_high_pass(c.order, c.fs, c.args[0]);
  if (c.kind == "bandpass") return design_band_pass(c.order, c.fs, c.args[0], c.args[1]);
  if (c.kind == "bandstop") return design_band_stop(c.order, c.fs, c.args[0], c.args[1]);
  return design_notch(c.args[0], c.fs, c.args[1]);
}

// Builds the trace label, for example "bandpass order 4 fs 250 8 13".
std::string name(const DesignCase& c) {
  std::ostringstream text;
  text << c.kind << " order " << c.order << " fs " << c.fs;
  for (double a : c.args) text << ' ' << a;
  return text.str();
}

TEST(Designers, MatchScipySectionBySection) {
  const std::vector<DesignCase> cases = load_designs();
  // A missing or truncated file is caught here instead of passing with few or no cases.
  ASSERT_GT(cases.size(), 300u) << "filter_designs.txt missing or truncated";
  for (const DesignCase& c : cases) {
    SCOPED_TRACE(name(c));
    auto sections = design(c);
    ASSERT_TRUE(sections.ok());
    ASSERT_EQ(sections->size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const SosSection& got = (*sections)[i];
      const SosSection& want = c.expected[i];
      const double got_v[] = {got.b0, got.b1, got.b2, got.a0, got.a1, got.a2};
      const double want_v[] = {want.b0, want.b1, want.b2, want.a0, want.a1, want.a2};
      for (int j = 0; j < 6; ++j) {
        // The tolerance is relative but never below 1e-12 absolute. A wanted value of 0.5 allows
        // 1e-12, and -1.9 allows 1.9e-12.
        EXPECT_NEAR(got_v[j], want_v[j], 1e-12 * std::max(1.0, std::abs(want_v[j]))) << "section " << i << " coefficient " << j;
      }
    }
  }
}

// Low-pass and high-pass designs give (order + 1) / 2 sections, so order 7 gives 4. Band designs
// give one section per order, so order 7 gives 7.
TEST(Designers, SectionCountFollowsOrderAndBandType) {
  for (std::uint64_t order : {1u, 2u, 7u, 64u}) {
    EXPECT_EQ(design_low_pass(order, 250, 30)->size(), (order + 1) / 2);
    EXPECT_EQ(design_high_pass(order, 250, 30)->size(), (order + 1) / 2);
    EXPECT_EQ(design_band_pass(order, 250, 8, 13)->size(), order);
    EXPECT_EQ(design_band_stop(order, 250, 49, 51)->size(), order);
  }
}

TEST(Designers, RefuseOrdersOutsideOneToSixtyFour) {
  // Zero, one above kMaxOrder, and the largest 32-bit value are all refused with kOrderOutOfRange.
  for (std::uint64_t order : {std::uint64_t{0}, kMaxOrder + 1, std::uint64_t{4294967295}}) {
    SCOPED_TRACE(order);
    EXPECT_EQ(design_low_pass(order, 250, 30).error(), DesignError::kOrderOutOfRange);
    EXPECT_EQ(design_high_pass(order, 250, 30).error(), DesignError::kOrderOutOfRange);
    EXPECT_EQ(design_band_pass(order, 250, 8, 13).error(), DesignError::kOrderOutOfRange);
    EXPECT_EQ(design_band_stop(order, 250, 8, 13).error(), DesignError::kOrderOutOfRange);
  }
}

TEST(Designers, RefuseCutoffsOutsideTheOpenBand) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double fs, low, high;
  };
  // Each band edge outside (0, fs/2), the edges out of order, and rates that are not finite.
  const Case cases[] = {{250, 0, 45},   {250, -1, 45},  {250, 2, 125},   {250, 2, 200},   {250, 45, 45},
                        {250, 45, 2},   {250, kNaN, 45}, {250, 2, kNaN}, {kNaN, 2, 45},   {kInf, 2, 45},
                        {0, 2, 45},     {-250, 2, 45},  {122, 59, 61}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fs << " " << c.low << " " << c.high);
    EXPECT_EQ(design_band_pass(4, c.fs, c.low, c.high).error(), DesignError::kRefused);
    EXPECT_EQ(design_band_stop(4, c.fs, c.low, c.high).error(), DesignError::kRefused);
  }
  // 125 equals fs/2 at 250 Hz, so a single cut-off must also lie strictly inside the open band.
  for (double cutoff : {0.0, 125.0, 130.0, -5.0, kNaN}) {
    SCOPED_TRACE(cutoff);
    EXPECT_EQ(design_low_pass(4, 250, cutoff).error(), DesignError::kRefused);
    EXPECT_EQ(design_high_pass(4, 250, cutoff).error(), DesignError::kRefused);
  }
}

// The mains notch at quality 30 reproduces the tabled sections for the usual rates.
TEST(Designers, NotchAtQualityThirtyMatchesTheTable) {
  // Only three coefficients are tabled, because the test expects b2 to equal b0, a1 to equal b1,
  // and a0 to be 1.
  struct Row {
    double fs, f0, b0, b1, a2;
  };
  const Row rows[] = {
      {250, 50, 0.9794827609814495, -0.6053536376811252, 0.958965521962899},
      {250, 60, 0.975478390750534, -0.12250158988968947, 0.950956781501068},
      {500, 50, 0.9896361753628921, -1.6012649682336106, 0.9792723507257841},
      {500, 60, 0.9875889380903247, -1.4398427053125467, 0.9751778761806493},
      {1000, 50, 0.9947912376593769, -1.8922053778585424, 0.9895824753187539},
      {1000, 60, 0.9937559649536571, -1.8479418578501994, 0.9875119299073143},
      {2000, 50, 0.9973888361673892, -1.9702186490445686, 0.9947776723347783},
      {2000, 60, 0.9968682357708074, -1.9584219173081294, 0.9937364715416148},
      {4000, 50, 0.9986927135483012, -1.99122815441855, 0.9973854270966025},
      {4000, 60, 0.998431665916719, -1.9880011816839496, 0.9968633318334379},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.fs << " Hz, " << r.f0 << " Hz");
    const SosSections s = design_notch(r.f0, r.fs, 30.0);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NEAR(s[0].b0, r.b0, 1e-15);
    EXPECT_EQ(s[0].b2, s[0].b0);
    EXPECT_NEAR(s[0].b1, r.b1, 1e-15);
    EXPECT_NEAR(s[0].a1, r.b1, 1e-15);
    EXPECT_NEAR(s[0].a2, r.a2, 1e-15);
    EXPECT_EQ(s[0].a0, 1.0);
  }
}

// Quality 10 and quality 30 must give different sections at both 250 and 300 Hz, so the given
// quality is actually used at each rate.
TEST(Designers, NotchUsesTheGivenQualityAtEveryRate) {
  for (double fs : {250.0, 300.0}) {
    SCOPED_TRACE(fs);
    EXPECT_NE(design_notch(50, fs, 10), design_notch(50, fs, 30));
  }
}

}  // namespace
}  // namespace zento::dsp
