// The forward discrete Fourier transform of complex values, Y[k] = sum_j y[j] e^(-2 pi i jk/n),
// unnormalised, for one length fixed by its plan: Stockham's self-sorting passes, one per factor
// of the length (radix 4 first, then 2, 3, 5 and any other prime, the last in O(p^2) per group),
// each pass reading one buffer and writing the other, so the result lands in natural order with
// no bit reversal. A plan keeps every pass's twiddle factors and its scratch buffer: making them
// costs about as much as a transform.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace zento::dsp {

// e^(-2 pi i e / n), the exponent reduced modulo n first so that no precision is lost to a large
// angle.
std::complex<double> root_of_unity(std::size_t e, std::size_t n);

// a b written out: std::complex's operator* checks for infinities and NaNs on every call, and
// GCC passes its operands through memory.
inline std::complex<double> product(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

class ComplexFft {
 public:
  // n >= 1.
  explicit ComplexFft(std::size_t n);

  std::size_t size() const { return n_; }

  // out = the transform of in, n values each; in is only read, and the two must not overlap.
  // Writes the plan's scratch, so a plan serves one thread at a time.
  void transform(const std::complex<double>* in, std::complex<double>* out);

 private:
  // A pass splits each of the `blocks` transforms of length radix x span that the earlier passes
  // left into radix transforms of length span, for the later passes.
  struct Pass {
    std::size_t radix;
    std::size_t blocks;
    std::size_t span;
    std::size_t twiddles;  // where its (radix - 1) x span twiddle factors start in twiddles_
    std::size_t roots;     // where the radix-th roots of unity of a generic radix start in roots_
  };

  std::size_t n_;
  std::vector<Pass> passes_;
  std::vector<std::complex<double>> twiddles_;
  std::vector<std::complex<double>> roots_;
  std::vector<std::complex<double>> scratch_;
  std::vector<std::complex<double>> butterfly_;  // a generic butterfly's sums and differences
};

}  // namespace zento::dsp
