// The forward discrete Fourier transform of a real signal, X[k] = sum_j x[j] e^(-2 pi i jk/n),
// unnormalised, for any length in O(n log n): a mixed-radix complex transform where the length
// has only small prime factors (an even length as a complex transform of half the length),
// Bluestein's chirp-z transform over an FFT of a smooth length where it has a large one. Only
// the bins asked for are computed from the transform. Each thread keeps the plans of the last few lengths it used, and
// the kernel of Bluestein's last transform is kept for the next call of the same length and bins.
#pragma once

#include "core/result.h"
#include "dsp/dsp_errors.h"

#include <complex>
#include <cstddef>
#include <span>

namespace zento::dsp {

// Bluestein's algorithm transforms about twice the length, and a plan with its scratch holds several
// times its length.
inline constexpr std::size_t kMaxDftLength = std::size_t{1} << 29;

// Bins 0 to bins.size() - 1 of the transform, written to `bins`; there are at most n/2 + 1 (the
// rest mirror them as complex conjugates).
Result<void, SignalTooLong> real_dft(std::span<const double> signal, std::span<std::complex<double>> bins);

}  // namespace zento::dsp
