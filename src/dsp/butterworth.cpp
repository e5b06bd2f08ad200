#include "dsp/butterworth.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

namespace zento::dsp {
namespace {

using Complex = std::complex<double>;
using Roots = std::vector<Complex>;

struct Zpk {
  Roots zeros;
  Roots poles;
  double gain;
};

enum class BandType { kLowPass, kHighPass, kBandPass, kBandStop };

constexpr double kPi = std::numbers::pi;
// Relative tolerance under which two roots count as one conjugate pair or a root as real.
constexpr double kPairTolerance = 100 * std::numeric_limits<double>::epsilon();

bool is_real(Complex c) { return c.imag() == 0.0; }

Complex product(const Roots& roots, Complex offset, double sign) {
  Complex p = 1.0;
  for (Complex r : roots) p *= offset + sign * r;
  return p;
}

// The analog prototype: N poles evenly spaced on the left half of the unit circle, gain 1.
Roots prototype_poles(std::uint64_t order) {
  Roots poles;
  const auto n = static_cast<std::int64_t>(order);
  for (std::int64_t m = -n + 1; m < n; m += 2) {
    poles.push_back(-std::exp(Complex(0.0, kPi * static_cast<double>(m) / static_cast<double>(2 * n))));
  }
  return poles;
}

// A band transform maps each prototype pole p to the two roots of s^2 - 2 c s + wo^2 = 0 with
// c = p * bw / 2 (band-pass) or (bw / 2) / p (band-stop).
void split_into_band(Roots& roots, double wo, bool stop, double bw) {
  Roots upper, lower;
  for (Complex r : roots) {
    const Complex c = stop ? (bw / 2) / r : r * bw / 2.0;
    const Complex root = std::sqrt(c * c - wo * wo);
    upper.push_back(c + root);
    lower.push_back(c - root);
  }
  roots = std::move(upper);
  roots.insert(roots.end(), lower.begin(), lower.end());
}

// Analog low-pass prototype -> analog filter of the band type, at pre-warped edges (rad/s).
Zpk transform(BandType type, std::uint64_t order, double warped_low, double warped_high) {
  Zpk f{{}, prototype_poles(order), 1.0};
  const double degree = static_cast<double>(order);
  switch (type) {
    case BandType::kLowPass:
      for (Complex& p : f.poles) p *= warped_low;
      f.gain = std::pow(warped_low, degree);
      break;
    case BandType::kHighPass:
      f.gain = (1.0 / product(f.poles, 0.0, -1.0)).real();
      for (Complex& p : f.poles) p = warped_low / p;
      f.zeros.assign(order, 0.0);
      break;
    case BandType::kBandPass: {
      const double bw = warped_high - warped_low;
      split_into_band(f.poles, std::sqrt(warped_low * warped_high), false, bw);
      f.zeros.assign(order, 0.0);
      f.gain = std::pow(bw, degree);
      break;
    }
    case BandType::kBandStop: {
      const double bw = warped_high - warped_low;
      const double wo = std::sqrt(warped_low * warped_high);
      f.gain = (1.0 / product(f.poles, 0.0, -1.0)).real();
      split_into_band(f.poles, wo, true, bw);
      f.zeros.assign(order, Complex(0.0, wo));
      f.zeros.insert(f.zeros.end(), order, Complex(0.0, -wo));
      break;
    }
  }
  return f;
}

// The bilinear transform at fs = 2 (the edges were pre-warped for it); zeros at infinity land
// on z = -1.
void bilinear(Zpk& f) {
  constexpr double kFs2 = 4.0;
  f.gain *= (product(f.zeros, kFs2, -1.0) / product(f.poles, kFs2, -1.0)).real();
  for (Complex& z : f.zeros) z = (kFs2 + z) / (kFs2 - z);
  for (Complex& p : f.poles) p = (kFs2 + p) / (kFs2 - p);
  f.zeros.insert(f.zeros.end(), f.poles.size() - f.zeros.size(), -1.0);
}

// One element per conjugate pair (positive imaginary part, the pair averaged), sorted by real
// part and then by the size of the imaginary part, followed by the real roots in ascending order.
Roots pair_conjugates(Roots roots) {
  std::stable_sort(roots.begin(), roots.end(), [](Complex a, Complex b) {
    if (a.real() != b.real()) return a.real() < b.real();
    return std::abs(a.imag()) < std::abs(b.imag());
  });
  Roots reals, upper, lower;
  for (Complex r : roots) {
    if (std::abs(r.imag()) <= kPairTolerance * std::abs(r)) {
      reals.push_back(r.real());
    } else {
      (r.imag() > 0 ? upper : lower).push_back(r);
    }
  }
  // Within a run of equal real parts the halves may be in different orders: order them by the
  // imaginary part so each upper root meets its conjugate.
  const auto by_imag = [](Complex a, Complex b) { return std::abs(a.imag()) < std::abs(b.imag()); };
  for (std::size_t start = 0; start < upper.size();) {
    std::size_t stop = start + 1;
    while (stop < upper.size() &&
           upper[stop].real() - upper[stop - 1].real() <= kPairTolerance * std::abs(upper[stop - 1])) {
      ++stop;
    }
    if (stop - start > 1 && stop <= lower.size()) {
      const auto first = static_cast<std::ptrdiff_t>(start);
      const auto last = static_cast<std::ptrdiff_t>(stop);
      std::stable_sort(upper.begin() + first, upper.begin() + last, by_imag);
      std::stable_sort(lower.begin() + first, lower.begin() + last, by_imag);
    }
    start = stop;
  }
  Roots paired;
  for (std::size_t i = 0; i < upper.size() && i < lower.size(); ++i) {
    paired.push_back((upper[i] + std::conj(lower[i])) / 2.0);
  }
  paired.insert(paired.end(), reals.begin(), reals.end());
  return paired;
}

// Index of the pole closest to the unit circle.
std::size_t worst_pole(const Roots& poles, bool real_only) {
  std::size_t best = poles.size();
  double best_distance = 0;
  for (std::size_t i = 0; i < poles.size(); ++i) {
    if (real_only && !is_real(poles[i])) continue;
    const double distance = std::abs(1.0 - std::abs(poles[i]));
    if (best == poles.size() || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

enum class Kind { kAny, kReal, kComplex };

// Removes and returns the root of the kind nearest to `to`.
Complex take_nearest(Roots& roots, Complex to, Kind kind) {
  std::vector<std::size_t> order(roots.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return std::abs(roots[a] - to) < std::abs(roots[b] - to); });
  auto it = std::find_if(order.begin(), order.end(), [&](std::size_t i) {
    return kind == Kind::kAny || is_real(roots[i]) == (kind == Kind::kReal);
  });
  const std::size_t index = *it;
  const Complex root = roots[index];
  roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(index));
  return root;
}

Complex take(Roots& roots, std::size_t index) {
  const Complex root = roots[index];
  roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(index));
  return root;
}

// Coefficients of the monic polynomial with up to two roots, right-aligned in three slots.
struct Quadratic {
  double c0, c1, c2;
};
Quadratic monic(std::initializer_list<Complex> roots) {
  switch (roots.size()) {
    case 0: return {0.0, 0.0, 1.0};
    case 1: return {0.0, 1.0, (-*roots.begin()).real()};
    default: {
      const Complex r1 = roots.begin()[0], r2 = roots.begin()[1];
      return {1.0, (-r1 - r2).real(), (r1 * r2).real()};
    }
  }
}

SosSection section(std::initializer_list<Complex> zeros, std::initializer_list<Complex> poles) {
  const Quadratic b = monic(zeros), a = monic(poles);
  return {b.c0, b.c1, b.c2, a.c0, a.c1, a.c2};
}

// Pairs the poles closest to the unit circle with their nearest zeros into the last sections,
// so the sections with the sharpest resonance run last; the gain goes to the first section.
SosSections to_sections(Zpk f) {
  if (f.poles.size() % 2 == 1) {
    f.poles.push_back(0.0);
    f.zeros.push_back(0.0);
  }
  const std::size_t n_sections = f.poles.size() / 2;
  Roots z = pair_conjugates(std::move(f.zeros));
  Roots p = pair_conjugates(std::move(f.poles));
  const auto count_real = [](const Roots& roots) { return std::count_if(roots.begin(), roots.end(), is_real); };

  SosSections sos(n_sections);
  for (std::size_t si = n_sections; si-- > 0;) {
    const Complex p1 = take(p, worst_pole(p, false));
    if (is_real(p1) && count_real(p) == 0) {
      // The last real pole goes with the nearest real zero (a first-order section).
      sos[si] = section({take_nearest(z, p1, Kind::kReal), 0.0}, {p1, 0.0});
    } else if (p.size() + 1 == z.size() && !is_real(p1) && count_real(p) == 1 && count_real(z) == 1) {
      // One real pole and one real zero remain for each other: this pole takes a complex zero.
      const Complex z1 = take_nearest(z, p1, Kind::kComplex);
      sos[si] = section({z1, std::conj(z1)}, {p1, std::conj(p1)});
    } else {
      const Complex p2 = is_real(p1) ? take(p, worst_pole(p, true)) : std::conj(p1);
      if (z.empty()) {
        sos[si] = section({}, {p1, p2});
      } else {
        const Complex z1 = take_nearest(z, p1, Kind::kAny);
        if (!is_real(z1)) {
          sos[si] = section({z1, std::conj(z1)}, {p1, p2});
        } else if (z.empty()) {
          sos[si] = section({z1}, {p1, p2});
        } else {
          sos[si] = section({z1, take_nearest(z, p1, Kind::kReal)}, {p1, p2});
        }
      }
    }
  }
  sos[0].b0 *= f.gain;
  sos[0].b1 *= f.gain;
  sos[0].b2 *= f.gain;
  return sos;
}

// Cut-offs in Hz -> fractions of Nyquist, checked the way stated positively so NaN is refused.
bool in_open_band(double normalised) { return normalised > 0.0 && normalised < 1.0; }

Result<SosSections, DesignError> design(BandType type, std::uint64_t order, double fs, double low, double high) {
  if (order == 0 || order > kMaxOrder) return Err{DesignError::kOrderOutOfRange};
  const double wn_low = 2 * low / fs;
  const double wn_high = 2 * high / fs;
  const bool band = type == BandType::kBandPass || type == BandType::kBandStop;
  if (!in_open_band(wn_low) || (band && !(in_open_band(wn_high) && wn_low < wn_high))) {
    return Err{DesignError::kRefused};
  }
  // Pre-warp for the bilinear transform at fs = 2.
  const auto warp = [](double wn) { return 4.0 * std::tan(kPi * wn / 2.0); };
  Zpk f = transform(type, order, warp(wn_low), band ? warp(wn_high) : 0.0);
  bilinear(f);
  return to_sections(std::move(f));
}

}  // namespace

Result<SosSections, DesignError> design_low_pass(std::uint64_t order, double fs, double cutoff) {
  return design(BandType::kLowPass, order, fs, cutoff, 0.0);
}

Result<SosSections, DesignError> design_high_pass(std::uint64_t order, double fs, double cutoff) {
  return design(BandType::kHighPass, order, fs, cutoff, 0.0);
}

Result<SosSections, DesignError> design_band_pass(std::uint64_t order, double fs, double low, double high) {
  return design(BandType::kBandPass, order, fs, low, high);
}

Result<SosSections, DesignError> design_band_stop(std::uint64_t order, double fs, double low, double high) {
  return design(BandType::kBandStop, order, fs, low, high);
}

}  // namespace zento::dsp
