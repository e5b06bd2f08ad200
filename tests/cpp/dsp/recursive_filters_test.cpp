// The streaming filters: their closed-form coefficients, and a state that runs on from one call
// to the next.
#include "dsp/recursive_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace zento::dsp {
namespace {

// Within a few units in the last place: the coefficients are closed forms of a handful of
// operations.
void expect_close(double got, double want) { EXPECT_NEAR(got, want, 4 * std::abs(want) * 0x1p-52); }

// a and d4 come out equal for the 49–51 Hz and 59–61 Hz band-stops, and again for the 30–32 Hz
// band-pass below, so with the rate and a 2 Hz width fixed, only d1, d2, d3, r and s follow the
// centre frequency. The 4·|want|·2⁻⁵² tolerance leaves room for only a few roundings, so
// reordering the closed-form arithmetic can break these cases.
TEST(RecursiveFilters, BandCoefficientsAt250HzMatchTheBankTable) {
  const BandStopFilter stop_50 = make_band_stop(250, 49, 51);
  expect_close(stop_50.a, 0.965080986344734);
  expect_close(stop_50.d1, 1.214493479318978);
  expect_close(stop_50.d2, -2.2978033419137995);
  expect_close(stop_50.d3, 1.1720716293477162);
  expect_close(stop_50.d4, -0.9313816821269026);
  expect_close(stop_50.r, 1.2364584643335808);
  expect_close(stop_50.s, 2.382207383505539);

  const BandStopFilter stop_60 = make_band_stop(250, 59, 61);
  expect_close(stop_60.a, 0.965080986344734);
  expect_close(stop_60.d1, 0.2467782611297855);
  expect_close(stop_60.d2, -1.9441717846913507);
  expect_close(stop_60.d3, 0.2381583792217435);
  expect_close(stop_60.d4, -0.9313816821269026);
  expect_close(stop_60.r, 0.25124142285106943);
  expect_close(stop_60.s, 2.0157805631390575);

  const BandPassFilter impedance = make_band_pass(250, 30, 32);
  expect_close(impedance.a, 0.0006098547187172994);
  expect_close(impedance.d1, 2.796465747851274);
  expect_close(impedance.d2, -3.8845937646265196);
  expect_close(impedance.d3, 2.698786137029781);
  expect_close(impedance.d4, -0.9313816821269026);

  const BandPassFilter eeg = make_band_pass(250, 2, 45);
  expect_close(eeg.a, 0.16297324553611073);
  expect_close(eeg.d1, 2.498712779745446);
  expect_close(eeg.d2, -2.279096658060669);
  expect_close(eeg.d3, 1.010219938883916);
  expect_close(eeg.d4, -0.2316225677083063);
}

// Each tolerance follows the number of digits given for its reference value: d1 of the high-pass
// has only 11 decimals, hence 1e-11.
TEST(RecursiveFilters, SecondOrderCoefficientsAndSteps) {
  LowPassFilter low = make_low_pass(250, 30);
  EXPECT_NEAR(low.a, 0.0913149004358, 1e-12);
  EXPECT_NEAR(low.d1, 0.982405793108, 1e-12);
  EXPECT_NEAR(low.d2, -0.347665394852, 1e-12);
  // step changes the filter's state, so these three calls see a growing history. On input 1, a
  // fresh filter's first output is its own a.
  EXPECT_NEAR(step(low, 1.0), 0.0913149004358, 1e-12);
  EXPECT_NEAR(step(low, 1.0), 0.363652988493, 1e-12);
  EXPECT_NEAR(step(low, 1.0), 0.690767373404, 1e-12);

  const HighPassFilter high = make_high_pass(250, 1);
  EXPECT_NEAR(high.a, 0.982385438526, 1e-12);
  EXPECT_NEAR(high.d1, 1.96446058021, 1e-11);
  EXPECT_NEAR(high.d2, -0.965081173899, 1e-12);

  // The band-pass has four feedback coefficients, d1 to d4, against two for the low-pass and
  // high-pass.
  const BandPassFilter band = make_band_pass(250, 8, 13);
  EXPECT_NEAR(band.a, 0.00362168151493, 1e-14);
  EXPECT_NEAR(band.d1, 3.69765597106, 1e-11);
  EXPECT_NEAR(band.d2, -5.24706082661, 1e-11);
  EXPECT_NEAR(band.d3, 3.38267073095, 1e-11);
  EXPECT_NEAR(band.d4, -0.837181651256, 1e-12);
}

// A constant input settles at the DC gain: 1 through a low-pass and a band-stop, 0 through a
// high-pass and a band-pass.
TEST(RecursiveFilters, ConstantInputSettlesAtTheDcGain) {
  // 5000 samples is 20 s at 250 Hz, long enough here for the 1 Hz high-pass and the narrow bands
  // to come within 1e-9 of their DC gain.
  std::vector<double> ones(5000, 1.0);
  // The filter is taken by value, so each call starts from the freshly made coefficients and
  // state. run filters x in place, and back() is the settled output.
  auto settled = [&](auto filter) {
    std::vector<double> x = ones;
    run(filter, x);
    return x.back();
  };
  EXPECT_NEAR(settled(make_low_pass(250, 30)), 1.0, 1e-9);
  EXPECT_NEAR(settled(make_high_pass(250, 1)), 0.0, 1e-9);
  EXPECT_NEAR(settled(make_band_pass(250, 8, 13)), 0.0, 1e-9);
  EXPECT_NEAR(settled(make_band_stop(250, 49, 51)), 1.0, 1e-9);
}

template <class Filter>
class ChunkedRun : public testing::Test {};

// Only declared. Each filter type picks its specialisation below, and a type without one fails to
// link.
template <class Filter>
Filter make_filter();
template <>
LowPassFilter make_filter() { return make_low_pass(250, 30); }
template <>
HighPassFilter make_filter() { return make_high_pass(250, 1); }
template <>
BandPassFilter make_filter() { return make_band_pass(250, 8, 13); }
template <>
BandStopFilter make_filter() { return make_band_stop(250, 49, 51); }

using FilterTypes = testing::Types<LowPassFilter, HighPassFilter, BandPassFilter, BandStopFilter>;
// Each TYPED_TEST in this suite runs once for each of the four filter types.
TYPED_TEST_SUITE(ChunkedRun, FilterTypes);

std::vector<double> test_signal(std::size_t n) {
  std::vector<double> x(n);
  // Two tones plus a 2.0 spike on every seventh sample, so the state also carries transients and
  // not only steady sinusoids.
  for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(0.3 * i) + 0.5 * std::cos(1.7 * i) + (i % 7 == 0 ? 2.0 : 0.0);
  return x;
}

// Chunks, single steps and empty runs in any mix give exactly the output of one run.
TYPED_TEST(ChunkedRun, EqualsOneRunOverTheJoinedSignal) {
  const std::vector<double> signal = test_signal(301);
  TypeParam whole = make_filter<TypeParam>();
  std::vector<double> expected = signal;
  run(whole, expected);

  TypeParam pieces = make_filter<TypeParam>();
  std::vector<double> got = signal;
  std::span<double> rest(got);
  // These chunks take 139 samples in all, with empty runs among them. Of the 162 left, one goes
  // through step and the rest through one run, so run and step must do the same arithmetic to the
  // bit for EXPECT_EQ to hold.
  for (std::size_t chunk : {0u, 1u, 100u, 0u, 37u, 1u}) {
    run(pieces, rest.first(chunk));
    rest = rest.subspan(chunk);
  }
  for (double& x : rest.first(1)) x = step(pieces, x);
  run(pieces, rest.subspan(1));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(pieces.w0, whole.w0);
  EXPECT_EQ(pieces.w1, whole.w1);
  EXPECT_EQ(pieces.w0, pieces.w1);
}

TYPED_TEST(ChunkedRun, EmptyRunLeavesTheStateAlone) {
  TypeParam f = make_filter<TypeParam>();
  std::vector<double> warm = test_signal(20);
  run(f, warm);
  // memcmp over the whole object also catches a change to the coefficients, not only to the state.
  const TypeParam before = f;
  run(f, std::span<double>{});
  EXPECT_EQ(std::memcmp(&before, &f, sizeof f), 0);
}

// Equal edges are refused, yet a NaN on either side passes. That matches a test that refuses only
// when low >= high, since every comparison with NaN is false.
TEST(RecursiveFilters, BandEdgesMustBeOrderedButNaNPasses) {
  EXPECT_TRUE(band_edges_ordered(8, 13));
  EXPECT_FALSE(band_edges_ordered(13, 8));
  EXPECT_FALSE(band_edges_ordered(50, 50));
  EXPECT_TRUE(band_edges_ordered(std::nan(""), 50));
  EXPECT_TRUE(band_edges_ordered(50, std::nan("")));
}

}  // namespace
}  // namespace zento::dsp
