#include "dsp/spectrum.h"

#include "dsp/fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace zento::dsp {
namespace {

constexpr double kHighestFrequency = 80.0;

bool in_eeg_range(double f) { return f > 0.0 && f < kHighestFrequency; }

// |x| without intermediate overflow or underflow: the plain root of the squares where they can
// do neither (it differs from hypot's correctly rounded result by at most an ulp), hypot elsewhere.
double magnitude(std::complex<double> x) {
  const double a = std::abs(x.real()), b = std::abs(x.imag());
  const double larger = std::max(a, b);
  if (larger > 1e-150 && larger < 1e150) return std::sqrt(a * a + b * b);
  return std::hypot(a, b);
}

// x / divisor for every x: multiplied by the divisor's inverse where neither the inverse nor the
// products lose range by it (within an ulp or two of the quotient then, and it spares the
// divider that the magnitudes' roots need), divided elsewhere.
auto scaling_by(double divisor) {
  const double inverse = 1.0 / divisor;
  const bool by_inverse = std::abs(divisor) > 1e-300 && std::abs(divisor) < 1e300;
  return [=](double x) { return by_inverse ? x * inverse : x / divisor; };
}

double bin_label(std::size_t k, std::size_t n, double df) {
  if (k < n / 2) return static_cast<double>(k) * df;
  return static_cast<double>(static_cast<std::int64_t>(k) - static_cast<std::int64_t>(n)) * df;
}

// The bins whose label lies in the range: 1 to lower_end - 1 and upper_begin to n - 1. The labels
// k df rise with k below n / 2 for a positive rate, and the labels (k - n) df rise as k falls from
// n - 1 for a negative one, so each half holds its bins in range at its start (counted from n - 1
// for the upper half): found by bisection, each bin tested as the walk along the half would.
struct BinRanges {
  std::size_t lower_end, upper_begin;
};

// The first of first, first + 1, ..., last - 1 at which `holds` fails, where it holds on a prefix.
template <class Holds>
std::size_t end_of_prefix(std::size_t first, std::size_t last, Holds holds) {
  while (first < last) {
    const std::size_t middle = first + (last - first) / 2;
    if (holds(middle)) first = middle + 1;
    else last = middle;
  }
  return first;
}

BinRanges bins_in_range(std::size_t n, double df) {
  const std::size_t half = n / 2;
  const std::size_t lower_end =
      end_of_prefix(1, std::max<std::size_t>(half, 1), [&](std::size_t k) { return in_eeg_range(bin_label(k, n, df)); });
  // j = n - k from 1 to n - half
  const std::size_t upper_count =
      end_of_prefix(1, n - half + 1, [&](std::size_t j) { return in_eeg_range(bin_label(n - j, n, df)); }) - 1;
  return {lower_end, n - upper_count};
}

}  // namespace

Result<void, SignalTooLong> eeg_spectrum(std::span<const double> samples, double fs, Spectrum& spectrum) {
  const std::size_t n = samples.size();
  const double df = 1.0 / ((1.0 / fs) * static_cast<double>(n));
  const auto [lower_end, upper_begin] = bins_in_range(n, df);
  const std::size_t count = (lower_end - 1) + (n - upper_begin);
  if (count == 0) {
    spectrum.frequencies.clear();
    spectrum.magnitudes.clear();
    return {};
  }

  // A real signal's bin k is the conjugate of bin n - k: only the lower half is transformed, up
  // to the highest bin either range mirrors onto.
  const auto mirrored = [n](std::size_t k) { return std::min(k, n - k); };
  const std::size_t highest = std::max(lower_end - 1, mirrored(upper_begin));
  // Refused before the buffer is sized for it.
  if (n > kMaxDftLength) {
    spectrum.frequencies.clear();
    spectrum.magnitudes.clear();
    return Err{SignalTooLong{n, kMaxDftLength}};
  }
  std::vector<std::complex<double>>& X = spectrum.transform;
  X.resize(highest + 1);
  const auto transformed = real_dft(samples, X);
  if (!transformed) return Err{transformed.error()};

  // Resized, not cleared first: only values beyond the last spectrum's are zeroed before they
  // are written.
  spectrum.frequencies.resize(count);
  spectrum.magnitudes.resize(count);
  double* frequency = spectrum.frequencies.data();
  double* magnitude_out = spectrum.magnitudes.data();
  const auto per_half_rate = scaling_by(fs / 2.0);
  for (std::size_t k = 1; k < lower_end; ++k) {
    *frequency++ = bin_label(k, n, df);
    *magnitude_out++ = per_half_rate(magnitude(X[k]));
  }
  for (std::size_t k = upper_begin; k < n; ++k) {
    *frequency++ = bin_label(k, n, df);
    *magnitude_out++ = per_half_rate(magnitude(X[mirrored(k)]));
  }
  return {};
}

}  // namespace zento::dsp
