#include "dsp/fft.h"

#include "core/lazy.h"
#include "core/mutex.h"
#include "dsp/complex_fft.h"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <list>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

namespace zento::dsp {
namespace {

using Complex = std::complex<double>;

// The complex transform has butterflies of its own for 2, 3, 4 and 5 and a generic one, O(p^2)
// per group, for any other prime factor p. Up to this factor a mixed-radix plan beats the
// transforms of a longer length that Bluestein's algorithm makes.
constexpr std::size_t kLargestDirectFactor = 61;

// Making a plan (its twiddle factors) costs about as much as the transform it serves, and spectra
// are mostly taken of windows of a few lengths: each thread keeps the plans of the last few
// lengths it transformed. A plan is written while it transforms (it keeps scratch space), so
// plans are not shared between threads.
struct Plan {
  std::size_t n;
  // The transform of length n, or those of the two factors of a long n (see four_step_dft).
  std::optional<ComplexFft> whole, columns, rows_fft;
  // e^(-i pi k / n) for the first bins asked for: what recombines a real signal of 2n from the
  // transform of its n pairs; grown on demand.
  std::vector<Complex> half_turns;
  // A long n = n1 n2 is transformed in four steps (see four_step_dft), with e^(-2 pi i e / n)
  // for e = q kTurnSplit + r as coarse[q] fine[r].
  std::size_t n1 = 0, n2 = 0;
  std::vector<Complex> coarse, fine;
  // The steps' intermediate signal and lines, and a transform's input and output where the
  // caller has none of length n, kept with the plan: fresh pages for a long signal cost about a
  // third of transforming it.
  std::vector<Complex> rows, lines, spectra, input, output;
};

// From this length on, a transform runs as many short ones that stay in cache: each pass of a
// whole transform streams the whole signal through the cache.
constexpr std::size_t kFourStepLength = std::size_t{1} << 18;
constexpr std::size_t kTurnSplit = 1024;
constexpr std::size_t kSmallestFactor = 16;
// Columns and rows taken at a time: 16 complex values are four cache lines.
constexpr std::size_t kBlock = 16;
// Lines and rows are laid out this many values longer than they are: at a power-of-two distance
// the values of one step would all fall into the same few cache sets.
constexpr std::size_t kPad = 4;

constexpr std::size_t kKeptPlans = 4;
// A plan with its scratch holds several times its length in memory: one longer than this is let
// go once its transform is done rather than kept for a thread that may never ask again.
constexpr std::size_t kLongestKeptPlan = std::size_t{1} << 21;

thread_local std::list<Plan> t_plans;  // the most recently used first

Plan& plan_for(std::size_t n) {
  const auto found = std::find_if(t_plans.begin(), t_plans.end(), [n](const Plan& p) { return p.n == n; });
  if (found != t_plans.end()) {
    t_plans.splice(t_plans.begin(), t_plans, found);
  } else {
    if (t_plans.size() == kKeptPlans) t_plans.pop_back();
    t_plans.emplace_front().n = n;
  }
  return t_plans.front();
}

void drop_long_plans() {
  t_plans.remove_if([](const Plan& p) { return p.n > kLongestKeptPlan; });
}

const std::vector<Complex>& half_turns(Plan& plan, std::size_t count) {
  std::vector<Complex>& turns = plan.half_turns;
  for (std::size_t k = turns.size(); k < count; ++k) turns.push_back(root_of_unity(k, 2 * plan.n));
  return turns;
}

// The factors of n closest to its square root, the smaller first, their plans and the twiddle
// tables.
void prepare_four_step(Plan& plan) {
  const std::size_t n = plan.n;
  std::size_t n1 = static_cast<std::size_t>(std::sqrt(static_cast<double>(n)));
  while (n % n1 != 0) --n1;
  plan.n1 = n1;
  plan.n2 = n / n1;
  if (n1 < kSmallestFactor) return;
  plan.columns.emplace(plan.n1);
  plan.rows_fft.emplace(plan.n2);
  plan.fine.resize(kTurnSplit);
  for (std::size_t r = 0; r < kTurnSplit; ++r) plan.fine[r] = root_of_unity(r, n);
  plan.coarse.resize(n / kTurnSplit + 1);
  for (std::size_t q = 0; q < plan.coarse.size(); ++q) plan.coarse[q] = root_of_unity(q * kTurnSplit, n);
  plan.rows.resize(plan.n1 * (plan.n2 + kPad));
  plan.lines.resize(kBlock * (plan.n2 + kPad));
  plan.spectra.resize(kBlock * (plan.n2 + kPad));
}

// With j = j1 n2 + j2 and k = k1 + n1 k2, e^(-2 pi i jk / n) = w1^(j1 k1) w^(j2 k1) w2^(j2 k2)
// (w1, w2, w the n1-th, n2-th and n-th roots): transforms of length n1 down the n2 columns,
// the twiddles w^(j2 k1), then transforms of length n2 along the n1 rows. Columns and rows go a
// block at a time, so that every access to the long signal reads or writes whole cache lines.
void four_step_dft(Plan& plan, const Complex* in, Complex* out) {
  const std::size_t n1 = plan.n1, n2 = plan.n2;
  const std::size_t s1 = n1 + kPad, s2 = n2 + kPad;  // strides of the lines and rows
  Complex* rows = plan.rows.data();                   // rows[k1 s2 + j2]
  Complex* lines = plan.lines.data();
  Complex* spectra = plan.spectra.data();

  for (std::size_t j2 = 0; j2 < n2; j2 += kBlock) {
    const std::size_t width = std::min(kBlock, n2 - j2);
    for (std::size_t j1 = 0; j1 < n1; ++j1) {
      for (std::size_t b = 0; b < width; ++b) lines[b * s1 + j1] = in[j1 * n2 + j2 + b];
    }
    for (std::size_t b = 0; b < width; ++b) plan.columns->transform(lines + b * s1, spectra + b * s1);
    for (std::size_t k1 = 0; k1 < n1; ++k1) {
      for (std::size_t b = 0; b < width; ++b) {
        const std::size_t e = (j2 + b) * k1;
        const Complex twiddle = product(plan.coarse[e / kTurnSplit], plan.fine[e % kTurnSplit]);
        rows[k1 * s2 + j2 + b] = product(spectra[b * s1 + k1], twiddle);
      }
    }
  }
  for (std::size_t k1 = 0; k1 < n1; k1 += kBlock) {
    const std::size_t height = std::min(kBlock, n1 - k1);
    for (std::size_t b = 0; b < height; ++b) plan.rows_fft->transform(rows + (k1 + b) * s2, spectra + b * s2);
    for (std::size_t k2 = 0; k2 < n2; ++k2) {
      for (std::size_t b = 0; b < height; ++b) out[k1 + b + n1 * k2] = spectra[b * s2 + k2];
    }
  }
}

// The forward transform of plan.n complex values from `in` to `out`, which differ.
void complex_dft(Plan& plan, const Complex* in, Complex* out) {
  if (plan.n >= kFourStepLength) {
    if (plan.n1 == 0) prepare_four_step(plan);
    // A length without a factor near its square root gains nothing from the steps.
    if (plan.n1 >= kSmallestFactor) return four_step_dft(plan, in, out);
  }
  if (!plan.whole) plan.whole.emplace(plan.n);
  plan.whole->transform(in, out);
}

// An even length 2m: the m pairs (x[2j], x[2j + 1]) taken as complex values make one transform
// Z of length m, whose even and odd halves give X[k] = E[k] + e^(-i pi k / m) O[k] with
// E[k] = (Z[k] + conj Z[m - k]) / 2 and O[k] = (Z[k] - conj Z[m - k]) / 2i. Only the bins asked
// for are recombined.
void even_real_dft(std::span<const double> signal, std::span<Complex> bins) {
  const std::size_t m = signal.size() / 2;
  Plan& plan = plan_for(m);
  plan.output.resize(m);
  const Complex* z = plan.output.data();
  complex_dft(plan, reinterpret_cast<const Complex*>(signal.data()), plan.output.data());
  const Complex* turns = half_turns(plan, bins.size()).data();
  for (std::size_t k = 0; k < bins.size(); ++k) {
    const Complex zk = z[k == m ? 0 : k], zr = z[k == 0 ? 0 : m - k];  // Z[k], Z[m - k]
    const Complex even{0.5 * (zk.real() + zr.real()), 0.5 * (zk.imag() - zr.imag())};
    const Complex odd{0.5 * (zk.imag() + zr.imag()), 0.5 * (zr.real() - zk.real())};
    bins[k] = even + product(turns[k], odd);
  }
}

// An odd length: a complex transform of the signal with zero imaginary parts.
void odd_real_dft(std::span<const double> signal, std::span<Complex> bins) {
  const std::size_t n = signal.size();
  Plan& plan = plan_for(n);
  plan.input.assign(signal.begin(), signal.end());
  plan.output.resize(n);
  complex_dft(plan, plan.input.data(), plan.output.data());
  std::copy_n(plan.output.begin(), bins.size(), bins.begin());
}

// The smallest length of at least `n` with no prime factor above 5: the complex transform has
// butterflies of its own for 2, 3, 4 and 5, and such a length is at most a few percent above n
// where the next power of two may be nearly twice it.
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
    const auto phase = static_cast<double>((static_cast<unsigned __int128>(k) * k) % static_cast<unsigned __int128>(2 * n));
    double sin, cos;
    ::sincos(-std::numbers::pi * phase / static_cast<double>(n), &sin, &cos);
    chirp[k] = {cos, sin};
    if (k > 0) chirp[n - k] = mirror * chirp[k];
  }
  std::vector<Complex> b(m);
  for (std::size_t k = 0; k < bins; ++k) b[k] = std::conj(chirp[k]);
  for (std::size_t k = 1; k < n; ++k) b[m - k] = std::conj(chirp[k]);
  kernel->spectrum.resize(m);
  complex_dft(plan_for(m), b.data(), kernel->spectrum.data());
  return kernel;
}

// Spectra are mostly taken of windows of one length at one rate, so the last kernel made is kept:
// a call of the same length and bins then makes one plan and two transforms instead of three,
// and no sines.
struct KernelSlot {
  core::Mutex mutex{"LAST_BLUESTEIN_KERNEL"};
  std::shared_ptr<const BluesteinKernel> last;
};

KernelSlot* make_kernel_slot();
constinit const core::Lazy<KernelSlot> LAST_BLUESTEIN_KERNEL{&make_kernel_slot};

// The slot's lock is held across a fork, so that a forked child's spectra never wait for a copy of
// it that a thread of the parent held. Its holders wait for nothing while they hold it; the forking
// thread takes it without the lock rule's wait, which may let the interpreter lock go, as nothing
// may inside fork().
void lock_kernel_slot() {
  while (!LAST_BLUESTEIN_KERNEL->mutex.try_lock()) std::this_thread::yield();
}
void unlock_kernel_slot() { LAST_BLUESTEIN_KERNEL->mutex.unlock(); }

KernelSlot* make_kernel_slot() {
  pthread_atfork(&lock_kernel_slot, &unlock_kernel_slot, &unlock_kernel_slot);
  return new KernelSlot();
}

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

void bluestein_real_dft(std::span<const double> signal, std::span<Complex> bins) {
  const std::shared_ptr<const BluesteinKernel> kernel = bluestein_kernel(signal.size(), bins.size());
  const std::size_t n = kernel->n, m = kernel->m;
  Plan& plan = plan_for(m);
  std::vector<Complex>& a = plan.input;
  std::vector<Complex>& fa = plan.output;
  a.resize(m);
  fa.resize(m);
  for (std::size_t k = 0; k < n; ++k) a[k] = signal[k] * kernel->chirp[k];
  std::fill(a.begin() + static_cast<std::ptrdiff_t>(n), a.end(), Complex{});
  complex_dft(plan, a.data(), fa.data());
  for (std::size_t k = 0; k < m; ++k) fa[k] = std::conj(product(fa[k], kernel->spectrum[k]));
  complex_dft(plan, fa.data(), a.data());

  const double scale = 1.0 / static_cast<double>(m);
  for (std::size_t k = 0; k < bins.size(); ++k) bins[k] = product(kernel->chirp[k], std::conj(a[k])) * scale;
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

Result<void, SignalTooLong> real_dft(std::span<const double> signal, std::span<std::complex<double>> bins) {
  if (signal.size() > kMaxDftLength) return Err{SignalTooLong{signal.size(), kMaxDftLength}};
  if (bins.empty() || signal.empty()) return {};
  if (largest_prime_factor(signal.size()) > kLargestDirectFactor) bluestein_real_dft(signal, bins);
  else if (signal.size() % 2 == 0) even_real_dft(signal, bins);
  else odd_real_dft(signal, bins);
  drop_long_plans();
  return {};
}

}  // namespace zento::dsp
