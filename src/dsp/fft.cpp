#include "dsp/fft.h"

#include <unsupported/Eigen/FFT>

#include <bit>
#include <cmath>
#include <numbers>

namespace zento::dsp {
namespace {

using Complex = std::complex<double>;

// Eigen's FFT has butterflies of its own for 2, 3, 4 and 5 and a generic one, O(p^2) per group,
// for any other prime factor p. Up to this factor a mixed-radix plan beats the three
// power-of-two transforms of Bluestein's algorithm.
constexpr std::size_t kLargestDirectFactor = 61;

std::vector<Complex> eigen_real_dft(std::span<const double> signal, std::size_t bins) {
  const auto n = static_cast<int>(signal.size());
  Eigen::FFT<double> fft;
  fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
  std::vector<Complex> half(signal.size() / 2 + 1);
  fft.fwd(half.data(), signal.data(), n);
  half.resize(bins);
  return half;
}

// X[k] = w[k] sum_j (x[j] w[j]) conj(w[k - j]) with the chirp w[k] = e^(-i pi k^2 / n): a
// convolution, done as a cyclic one of a power-of-two length of at least 2n - 1.
std::vector<Complex> bluestein_real_dft(std::span<const double> signal, std::size_t bins) {
  const std::size_t n = signal.size();
  const std::size_t m = std::bit_ceil(2 * n - 1);
  std::vector<Complex> chirp(n);
  for (std::size_t k = 0; k < n; ++k) {
    // k^2 mod 2n keeps the angle small, so it loses no precision for large k.
    const auto phase = static_cast<double>((static_cast<unsigned __int128>(k) * k) % (2 * n));
    chirp[k] = std::polar(1.0, -std::numbers::pi * phase / static_cast<double>(n));
  }
  std::vector<Complex> a(m), b(m);
  for (std::size_t k = 0; k < n; ++k) a[k] = signal[k] * chirp[k];
  b[0] = 1.0;
  for (std::size_t k = 1; k < n; ++k) b[k] = b[m - k] = std::conj(chirp[k]);

  Eigen::FFT<double> fft;
  std::vector<Complex> fa(m), fb(m);
  fft.fwd(fa.data(), a.data(), static_cast<int>(m));
  fft.fwd(fb.data(), b.data(), static_cast<int>(m));
  for (std::size_t k = 0; k < m; ++k) fa[k] *= fb[k];
  fft.inv(a.data(), fa.data(), static_cast<int>(m));  // scaled by 1/m

  std::vector<Complex> out(bins);
  for (std::size_t k = 0; k < bins; ++k) out[k] = chirp[k] * a[k];
  return out;
}

}  // namespace

std::size_t largest_prime_factor(std::size_t n) {
  std::size_t largest = 1;
  for (std::size_t p = 2; p * p <= n; ++p) {
    while (n % p == 0) {
      largest = p;
      n /= p;
    }
  }
  return n > 1 ? n : largest;
}

std::vector<Complex> real_dft(std::span<const double> signal, std::size_t bins) {
  if (bins == 0 || signal.empty()) return {};
  if (largest_prime_factor(signal.size()) <= kLargestDirectFactor) return eigen_real_dft(signal, bins);
  return bluestein_real_dft(signal, bins);
}

}  // namespace zento::dsp
