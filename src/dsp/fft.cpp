#include "dsp/fft.h"

#include "core/lazy.h"

#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <bit>
#include <cmath>
#include <list>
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

// Making a plan (its twiddle factors) costs about as much as the transform it serves, and spectra
// are mostly taken of windows of a few lengths: each thread keeps the plans of the last few
// lengths it transformed. A plan is written while it transforms (Eigen keeps scratch space in
// it), so plans are not shared between threads.
struct Plan {
  std::size_t n;
  Eigen::FFT<double> fft;
  // e^(-i pi k / n) for the first bins asked for: what recombines a real signal of 2n from the
  // transform of its n pairs; grown on demand.
  std::vector<Complex> half_turns;
};

constexpr std::size_t kKeptPlans = 4;

Plan& plan_for(std::size_t n) {
  thread_local std::list<Plan> plans;  // the most recently used first
  const auto found = std::find_if(plans.begin(), plans.end(), [n](const Plan& p) { return p.n == n; });
  if (found != plans.end()) {
    plans.splice(plans.begin(), plans, found);
  } else {
    if (plans.size() == kKeptPlans) plans.pop_back();
    plans.emplace_front().n = n;
  }
  return plans.front();
}

const std::vector<Complex>& half_turns(Plan& plan, std::size_t count) {
  std::vector<Complex>& turns = plan.half_turns;
  for (std::size_t k = turns.size(); k < count; ++k) {
    double sin, cos;
    ::sincos(-std::numbers::pi * static_cast<double>(k) / static_cast<double>(plan.n), &sin, &cos);
    turns.emplace_back(cos, sin);
  }
  return turns;
}

// An even length 2m: the m pairs (x[2j], x[2j + 1]) taken as complex values make one transform
// Z of length m, whose even and odd halves give X[k] = E[k] + e^(-i pi k / m) O[k] with
// E[k] = (Z[k] + conj Z[m - k]) / 2 and O[k] = (Z[k] - conj Z[m - k]) / 2i. Only the bins asked
// for are recombined.
std::vector<Complex> even_real_dft(std::span<const double> signal, std::size_t bins) {
  const std::size_t m = signal.size() / 2;
  Plan& plan = plan_for(m);
  std::vector<Complex> z(m);
  const auto* pairs = reinterpret_cast<const Complex*>(signal.data());
  if (m == 1) z[0] = pairs[0];  // Eigen's plans start at 2
  else plan.fft.fwd(z.data(), pairs, static_cast<int>(m));
  const std::vector<Complex>& turns = half_turns(plan, bins);
  std::vector<Complex> out(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    const Complex zk = z[k == m ? 0 : k];
    const Complex znk = std::conj(z[k == 0 ? 0 : m - k]);
    const Complex even = 0.5 * (zk + znk);
    const Complex odd_times_i = 0.5 * (zk - znk);  // i O[k]
    out[k] = even + turns[k] * Complex(odd_times_i.imag(), -odd_times_i.real());
  }
  return out;
}

// An odd length: a complex transform of the signal with zero imaginary parts.
std::vector<Complex> odd_real_dft(std::span<const double> signal, std::size_t bins) {
  const std::size_t n = signal.size();
  Plan& plan = plan_for(n);
  std::vector<Complex> in(signal.begin(), signal.end()), out(n);
  plan.fft.fwd(out.data(), in.data(), static_cast<int>(n));
  out.resize(bins);
  return out;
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
std::shared_ptr<const BluesteinKernel> make_bluestein_kernel(std::size_t n, std::size_t bins) {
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
  plan_for(m).fft.fwd(kernel->spectrum.data(), b.data(), static_cast<int>(m));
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

std::shared_ptr<const BluesteinKernel> bluestein_kernel(std::size_t n, std::size_t bins) {
  KernelSlot& slot = *LAST_BLUESTEIN_KERNEL;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.last && slot.last->n == n && slot.last->bins == bins) return slot.last;
  }
  auto made = make_bluestein_kernel(n, bins);
  std::lock_guard lock(slot.mutex);
  slot.last = made;
  return made;
}

std::vector<Complex> bluestein_real_dft(std::span<const double> signal, std::size_t bins) {
  const std::shared_ptr<const BluesteinKernel> kernel = bluestein_kernel(signal.size(), bins);
  const std::size_t n = kernel->n, m = kernel->m;
  Eigen::FFT<double>& fft = plan_for(m).fft;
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
  if (largest_prime_factor(signal.size()) <= kLargestDirectFactor) {
    return signal.size() % 2 == 0 ? even_real_dft(signal, bins) : odd_real_dft(signal, bins);
  }
  return bluestein_real_dft(signal, bins);
}

}  // namespace zento::dsp
