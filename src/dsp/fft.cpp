#include "dsp/fft.h"

#include "core/lazy.h"

#include <unsupported/Eigen/FFT>

#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

namespace zento::dsp {
namespace {

using Complex = std::complex<double>;

// Eigen's FFT has butterflies of its own for 2, 3, 4 and 5 and a generic one, O(p^2) per group,
// for any other prime factor p. Up to this factor a mixed-radix plan beats the transforms of a
// longer length that Bluestein's algorithm makes.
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

// The smallest length of at least `n` with no prime factor above 5: Eigen's FFT has butterflies
// of its own for 2, 3, 4 and 5, and such a length is at most a few percent above n where the next
// power of two may be nearly twice it.
std::size_t smooth_length(std::size_t n) {
  std::size_t best = std::bit_ceil(n);
  for (std::size_t p5 = 1; p5 < best; p5 *= 5) {
    for (std::size_t p35 = p5; p35 < best; p35 *= 3) {
      std::size_t candidate = p35;
      while (candidate < n) candidate *= 2;
      best = std::min(best, candidate);
    }
  }
  return best;
}

// X[k] = w[k] sum_j (x[j] w[j]) conj(w[k - j]) with the chirp w[k] = e^(-i pi k^2 / n): a
// convolution, done as a cyclic one. Bins 0 to B - 1 take the kernel conj(w) at offsets -(n - 1)
// to B - 1 only, so a smooth length of at least n + B - 1 holds it without wrapping onto itself
// (for the few bins of a spectrum cut at 80 Hz that is little more than n, not 2n).
struct BluesteinKernel {
  std::size_t n;
  std::size_t bins;
  std::size_t m;                  // the length of the cyclic convolution
  std::vector<Complex> chirp;     // w[0] to w[n - 1]
  std::vector<Complex> spectrum;  // the transform of the kernel laid out over m
};

// One forward plan serves every transform (the inverse is the conjugate of the forward transform
// of the conjugate): making a plan costs as much as running it.
std::shared_ptr<const BluesteinKernel> make_bluestein_kernel(std::size_t n, std::size_t bins, Eigen::FFT<double>& fft) {
  auto kernel = std::make_shared<BluesteinKernel>();
  kernel->n = n;
  kernel->bins = bins;
  kernel->m = smooth_length(n + bins - 1);
  const std::size_t m = kernel->m;
  std::vector<Complex>& chirp = kernel->chirp;
  chirp.resize(n);
  // (n - k)^2 = k^2 + n^2 mod 2n, and n^2 = n mod 2n for an odd n, 0 for an even one: the upper
  // half of the chirp is the lower half, negated for an odd n.
  const double mirror = n % 2 == 1 ? -1.0 : 1.0;
  for (std::size_t k = 0; k <= n / 2; ++k) {
    // k^2 mod 2n keeps the angle below 2 pi, so it loses no precision for large k.
    const auto phase = static_cast<double>((static_cast<unsigned __int128>(k) * k) % (2 * n));
    double sin, cos;
    ::sincos(-std::numbers::pi * phase / static_cast<double>(n), &sin, &cos);
    chirp[k] = {cos, sin};
    if (k > 0) chirp[n - k] = mirror * chirp[k];
  }
  std::vector<Complex> b(m);
  for (std::size_t k = 0; k < bins; ++k) b[k] = std::conj(chirp[k]);
  for (std::size_t k = 1; k < n; ++k) b[m - k] = std::conj(chirp[k]);
  kernel->spectrum.resize(m);
  fft.fwd(kernel->spectrum.data(), b.data(), static_cast<int>(m));
  return kernel;
}

// Spectra are mostly taken of windows of one length at one rate, so the last kernel made is kept:
// a call of the same length and bins then makes one plan and two transforms instead of three,
// and no sines.
struct KernelSlot {
  std::mutex mutex;
  std::shared_ptr<const BluesteinKernel> last;
};
constinit const core::Lazy<KernelSlot> LAST_BLUESTEIN_KERNEL{[] { return new KernelSlot(); }};

std::shared_ptr<const BluesteinKernel> bluestein_kernel(std::size_t n, std::size_t bins, Eigen::FFT<double>& fft) {
  KernelSlot& slot = *LAST_BLUESTEIN_KERNEL;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.last && slot.last->n == n && slot.last->bins == bins) return slot.last;
  }
  auto made = make_bluestein_kernel(n, bins, fft);
  std::lock_guard lock(slot.mutex);
  slot.last = made;
  return made;
}

std::vector<Complex> bluestein_real_dft(std::span<const double> signal, std::size_t bins) {
  Eigen::FFT<double> fft;
  const std::shared_ptr<const BluesteinKernel> kernel = bluestein_kernel(signal.size(), bins, fft);
  const std::size_t n = kernel->n, m = kernel->m;
  std::vector<Complex> a(m), fa(m);
  for (std::size_t k = 0; k < n; ++k) a[k] = signal[k] * kernel->chirp[k];
  fft.fwd(fa.data(), a.data(), static_cast<int>(m));
  for (std::size_t k = 0; k < m; ++k) fa[k] = std::conj(fa[k] * kernel->spectrum[k]);
  fft.fwd(a.data(), fa.data(), static_cast<int>(m));

  std::vector<Complex> out(bins);
  const double scale = 1.0 / static_cast<double>(m);
  for (std::size_t k = 0; k < bins; ++k) out[k] = kernel->chirp[k] * std::conj(a[k]) * scale;
  return out;
}

// The largest prime factor of n (1 for n < 2).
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

}  // namespace

Result<std::vector<Complex>, SignalTooLong> real_dft(std::span<const double> signal, std::size_t bins) {
  if (signal.size() > kMaxDftLength) return Err{SignalTooLong{signal.size(), kMaxDftLength}};
  if (bins == 0 || signal.empty()) return std::vector<Complex>{};
  if (signal.size() == 1) return std::vector<Complex>{signal[0]};  // Eigen's plans start at 2
  if (largest_prime_factor(signal.size()) <= kLargestDirectFactor) return eigen_real_dft(signal, bins);
  return bluestein_real_dft(signal, bins);
}

}  // namespace zento::dsp
