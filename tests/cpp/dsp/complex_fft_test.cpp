// The complex transform against the defining sum, over lengths that take each pass alone and in
// combination: radix 4 and the leftover 2, 3, 5, the generic odd radix (7, 11, 13, 61), the pass
// without twiddles at the end and one of length 1.
#include "dsp/complex_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace zento::dsp {
namespace {

class ComplexFftLength : public testing::TestWithParam<std::size_t> {};

TEST_P(ComplexFftLength, MatchesTheDefiningSum) {
  const std::size_t n = GetParam();
  std::mt19937 rng(static_cast<unsigned>(n));
  std::normal_distribution<double> normal;
  std::vector<std::complex<double>> x(n), got(n);
  for (auto& v : x) v = {normal(rng), normal(rng)};
  const std::vector<std::complex<double>> input = x;
  std::vector<std::complex<long double>> want(n);
  long double largest = 0;
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t j = 0; j < n; ++j) {
      const long double angle = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>((j * k) % n) / n;
      want[k] += std::complex<long double>(x[j]) * std::complex<long double>(std::cos(angle), std::sin(angle));
    }
    largest = std::max(largest, std::abs(want[k]));
  }
  ComplexFft fft(n);
  ASSERT_EQ(fft.size(), n);
  // Twice: what the first transform left in the plan's scratch must not leak into the second.
  for (int round = 0; round < 2; ++round) {
    fft.transform(x.data(), got.data());
    ASSERT_EQ(x, input);  // the input is only read
    long double worst = 0;
    for (std::size_t k = 0; k < n; ++k) worst = std::max(worst, std::abs(std::complex<long double>(got[k]) - want[k]));
    EXPECT_LT(worst, 1e-14L * largest);
  }
}

INSTANTIATE_TEST_SUITE_P(Passes, ComplexFftLength,
                         testing::Values(1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 25, 30, 49, 61, 64, 120, 128, 143, 250, 360,
                                         1024, 1155));

}  // namespace
}  // namespace zento::dsp
