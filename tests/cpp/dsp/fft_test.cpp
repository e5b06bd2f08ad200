// The real DFT against the defining sum, over lengths that take each path: an even length as the
// complex transform of its pairs (of an even or odd half), an odd one as a complex transform, and
// Bluestein's algorithm (a prime factor above 61, the power-of-two and the 3- and 5-smooth
// convolution lengths).
#include "dsp/fft.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <atomic>

namespace zento::dsp {
namespace {

// The first `bins` bins of x's transform, or the refusal.
Result<std::vector<std::complex<double>>, SignalTooLong> dft(std::span<const double> x, std::size_t bins) {
  std::vector<std::complex<double>> out(bins);
  if (auto done = real_dft(x, out); !done) return Err{done.error()};
  return out;
}

std::vector<std::complex<long double>> direct_dft(const std::vector<double>& x, std::size_t bins) {
  const std::size_t n = x.size();
  std::vector<std::complex<long double>> out(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    for (std::size_t j = 0; j < n; ++j) {
      const long double angle = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>((j * k) % n) / n;
      out[k] += static_cast<long double>(x[j]) * std::complex<long double>(std::cos(angle), std::sin(angle));
    }
  }
  return out;
}

TEST(RealDft, MatchesTheDefiningSum) {
  // 1 and 2: degenerate; 250, 256, 1000: pairs (an odd and two even halves); 3, 161 = 7 * 23:
  // complex, with generic butterflies; 127, 4097 = 17 * 241 and 1031: Bluestein (convolution lengths 256, 8400, 2187 * ...).
  for (std::size_t n : {1u, 2u, 3u, 127u, 161u, 250u, 256u, 1000u, 1031u, 4097u}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(static_cast<unsigned>(n));
    std::normal_distribution<double> normal;
    std::vector<double> x(n);
    for (double& v : x) v = normal(rng);
    const std::size_t bins = n / 2 + 1;
    const auto got = dft(x, bins);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), bins);
    const auto want = direct_dft(x, bins);
    long double scale = 0;
    for (const auto& w : want) scale = std::max(scale, std::abs(w));
    for (std::size_t k = 0; k < bins; ++k) {
      EXPECT_NEAR((*got)[k].real(), static_cast<double>(want[k].real()), 1e-12 * static_cast<double>(scale)) << k;
      EXPECT_NEAR((*got)[k].imag(), static_cast<double>(want[k].imag()), 1e-12 * static_cast<double>(scale)) << k;
    }
  }
}

// Bluestein's algorithm makes a shorter transform for fewer bins.
TEST(RealDft, FewerBinsAreTheLeadingOnes) {
  std::vector<double> x(1031);
  for (std::size_t j = 0; j < x.size(); ++j) x[j] = std::sin(0.1 * static_cast<double>(j)) + (j % 5 == 0);
  const auto all = dft(x, 516);
  const auto some = dft(x, 7);
  ASSERT_TRUE(all.ok() && some.ok());
  // The transforms differ in length, so only in rounding.
  ASSERT_EQ(some->size(), 7u);
  for (std::size_t k = 0; k < 7; ++k) EXPECT_LT(std::abs((*all)[k] - (*some)[k]), 1e-12 * std::abs((*all)[0])) << k;
  EXPECT_TRUE(dft(x, 0)->empty());
  EXPECT_TRUE(real_dft({}, {}).ok());
}

std::vector<double> noise(std::size_t n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  std::normal_distribution<double> normal;
  std::vector<double> x(n);
  for (double& v : x) v = normal(rng);
  return x;
}

// Bluestein's last kernel is kept for the next call: it must serve only calls of its own length
// and bins, whichever came before, and calls on several threads at once.
TEST(RealDft, TheKeptKernelServesOnlyItsOwnLengthAndBins) {
  struct Call {
    std::size_t n, bins;
  };
  const Call calls[] = {{1031, 7}, {1031, 7}, {1031, 516}, {1033, 7}, {1031, 7}, {127, 64}, {1033, 7}};
  std::vector<std::vector<std::complex<double>>> first;
  for (const Call& c : calls) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.bins);
    const std::vector<double> x = noise(c.n);
    const auto got = dft(x, c.bins);
    ASSERT_TRUE(got.ok());
    const auto want = direct_dft(x, c.bins);
    for (std::size_t k = 0; k < c.bins; ++k) {
      EXPECT_LT(std::abs(std::complex<long double>((*got)[k]) - want[k]), 1e-12L * std::abs(want[0]) + 1e-9L) << k;
    }
    first.push_back(*got);
  }
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const std::size_t i = static_cast<std::size_t>(t + round) % std::size(calls);
        if (*dft(noise(calls[i].n), calls[i].bins) != first[i]) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Each thread keeps the plans of its last few lengths, and the twiddles of the bins asked for so
// far: a plan taken up again, or asked for more bins than before, gives what a fresh one gives.
TEST(RealDft, KeptPlansServeEveryLengthAndBinCount) {
  struct Call {
    std::size_t n, bins;
  };
  const Call calls[] = {{250, 3},  {250, 126}, {256, 10}, {1000, 501}, {6, 4},  {4096, 40},
                        {90, 46},  {250, 126}, {256, 129}, {1000, 7},  {6, 2},  {250, 60}};
  for (const Call& c : calls) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.bins);
    const std::vector<double> x = noise(c.n);
    const auto got = dft(x, c.bins);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), c.bins);
    const auto want = direct_dft(x, c.bins);
    for (std::size_t k = 0; k < c.bins; ++k) {
      EXPECT_LT(std::abs(std::complex<long double>((*got)[k]) - want[k]), 1e-12L * std::abs(want[0]) + 1e-9L) << k;
    }
  }
}

// Lengths the plans cannot index are refused before anything is read (the pages stay untouched).
TEST(RealDft, RefusesLengthsBeyondThePlans) {
  const std::size_t n = kMaxDftLength + 1;
  void* pages = mmap(nullptr, n * sizeof(double), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const auto refused = dft({static_cast<const double*>(pages), n}, 3);
  munmap(pages, n * sizeof(double));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().length, n);
  EXPECT_EQ(refused.error().limit, kMaxDftLength);
}

}  // namespace
}  // namespace zento::dsp
