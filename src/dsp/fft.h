// The forward discrete Fourier transform of a real signal, X[k] = sum_j x[j] e^(-2 pi i jk/n),
// unnormalised, for any length in O(n log n): Eigen's FFT where the length has only small prime
// factors, Bluestein's chirp-z transform over a power-of-two FFT where it has a large one. A plan
// is made on every call; nothing is kept between calls.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace zento::dsp {

// Bins 0 to `bins` - 1 of the transform; `bins` is at most n/2 + 1 (the rest mirror them as
// complex conjugates).
std::vector<std::complex<double>> real_dft(std::span<const double> signal, std::size_t bins);

// The largest prime factor of n (1 for n < 2).
std::size_t largest_prime_factor(std::size_t n);

}  // namespace zento::dsp
