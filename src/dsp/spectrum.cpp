#include "dsp/spectrum.h"

#include "dsp/fft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

double bin_label(std::size_t k, std::size_t n, double df) {
  if (k < n / 2) return static_cast<double>(k) * df;
  return static_cast<double>(static_cast<std::int64_t>(k) - static_cast<std::int64_t>(n)) * df;
}

// The bins whose label lies in the range, in increasing k. The labels rise with k below n / 2
// and fall toward 0 from n / 2 on (for a negative rate it is the upper half that is positive),
// so each half is walked only as far as its labels stay in range.
std::vector<std::size_t> bins_in_range(std::size_t n, double df) {
  std::vector<std::size_t> bins;
  const std::size_t half = n / 2;
  for (std::size_t k = 1; k < half && in_eeg_range(bin_label(k, n, df)); ++k) bins.push_back(k);
  std::vector<std::size_t> upper;
  for (std::size_t k = n; k-- > half;) {
    if (!in_eeg_range(bin_label(k, n, df))) break;
    upper.push_back(k);
  }
  bins.insert(bins.end(), upper.rbegin(), upper.rend());
  return bins;
}

}  // namespace

Result<Spectrum, SignalTooLong> eeg_spectrum(std::span<const double> samples, double fs) {
  const std::size_t n = samples.size();
  const double df = 1.0 / ((1.0 / fs) * static_cast<double>(n));
  const std::vector<std::size_t> bins = bins_in_range(n, df);
  if (bins.empty()) return Spectrum{};

  // A real signal's bin k is the conjugate of bin n - k: only the lower half is transformed.
  const auto mirrored = [n](std::size_t k) { return std::min(k, n - k); };
  std::size_t highest = 0;
  for (std::size_t k : bins) highest = std::max(highest, mirrored(k));
  const auto transform = real_dft(samples, highest + 1);
  if (!transform) return Err{transform.error()};
  const std::vector<std::complex<double>>& X = *transform;

  Spectrum spectrum;
  spectrum.frequencies.reserve(bins.size());
  spectrum.magnitudes.reserve(bins.size());
  const double half_rate = fs / 2.0;
  for (std::size_t k : bins) {
    spectrum.frequencies.push_back(bin_label(k, n, df));
    spectrum.magnitudes.push_back(magnitude(X[mirrored(k)]) / half_rate);
  }
  return spectrum;
}

}  // namespace zento::dsp
