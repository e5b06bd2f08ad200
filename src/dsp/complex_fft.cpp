#include "dsp/complex_fft.h"

#include <cmath>
#include <numbers>

namespace zento::dsp {
namespace {

using Complex = std::complex<double>;

Complex times_i(Complex a) { return {-a.imag(), a.real()}; }

// A butterfly reads its radix inputs `in` apart from a, writes its outputs `out` apart from y,
// and multiplies output u > 0 by w[(u - 1) span] when Twiddled (output 0's twiddle is always 1).
struct Radix2 {
  static constexpr std::size_t radix = 2;
  template <bool Twiddled>
  static void butterfly(const Complex* a, std::size_t in, Complex* y, std::size_t out, const Complex* w, std::size_t) {
    const Complex a0 = a[0], a1 = a[in];
    y[0] = a0 + a1;
    y[out] = Twiddled ? product(a0 - a1, w[0]) : a0 - a1;
  }
};

struct Radix3 {
  static constexpr std::size_t radix = 3;
  template <bool Twiddled>
  static void butterfly(const Complex* a, std::size_t in, Complex* y, std::size_t out, const Complex* w,
                        std::size_t span) {
    constexpr double c = -0.5, s = -0.86602540378443864676;  // e^(-2 pi i / 3)
    const Complex a0 = a[0], sum = a[in] + a[2 * in], difference = a[in] - a[2 * in];
    y[0] = a0 + sum;
    const Complex base = a0 + c * sum, turned = times_i(s * difference);
    y[out] = Twiddled ? product(base + turned, w[0]) : base + turned;
    y[2 * out] = Twiddled ? product(base - turned, w[span]) : base - turned;
  }
};

struct Radix4 {
  static constexpr std::size_t radix = 4;
  template <bool Twiddled>
  static void butterfly(const Complex* a, std::size_t in, Complex* y, std::size_t out, const Complex* w,
                        std::size_t span) {
    const Complex a0 = a[0], a1 = a[in], a2 = a[2 * in], a3 = a[3 * in];
    const Complex t0 = a0 + a2, t1 = a0 - a2, t2 = a1 + a3, t3 = times_i(a1 - a3);
    y[0] = t0 + t2;
    y[out] = Twiddled ? product(t1 - t3, w[0]) : t1 - t3;
    y[2 * out] = Twiddled ? product(t0 - t2, w[span]) : t0 - t2;
    y[3 * out] = Twiddled ? product(t1 + t3, w[2 * span]) : t1 + t3;
  }
};

struct Radix5 {
  static constexpr std::size_t radix = 5;
  template <bool Twiddled>
  static void butterfly(const Complex* a, std::size_t in, Complex* y, std::size_t out, const Complex* w,
                        std::size_t span) {
    // e^(-2 pi i / 5) and e^(-4 pi i / 5)
    constexpr double c1 = 0.30901699437494742410, s1 = -0.95105651629515357212;
    constexpr double c2 = -0.80901699437494742410, s2 = -0.58778525229247312917;
    const Complex a0 = a[0];
    const Complex t1 = a[in] + a[4 * in], t4 = a[in] - a[4 * in];
    const Complex t2 = a[2 * in] + a[3 * in], t3 = a[2 * in] - a[3 * in];
    y[0] = a0 + t1 + t2;
    const Complex b1 = a0 + c1 * t1 + c2 * t2, r1 = times_i(s1 * t4 + s2 * t3);
    const Complex b2 = a0 + c2 * t1 + c1 * t2, r2 = times_i(s2 * t4 - s1 * t3);
    y[out] = Twiddled ? product(b1 + r1, w[0]) : b1 + r1;
    y[2 * out] = Twiddled ? product(b2 + r2, w[span]) : b2 + r2;
    y[3 * out] = Twiddled ? product(b2 - r2, w[2 * span]) : b2 - r2;
    y[4 * out] = Twiddled ? product(b1 - r1, w[3 * span]) : b1 - r1;
  }
};

// Block b's inputs start at radix x span x b, its outputs at span x b and lie span x blocks apart.
template <class R>
void run_pass(std::size_t blocks, std::size_t span, const Complex* in, Complex* out, const Complex* w) {
  const std::size_t out_stride = span * blocks;
  for (std::size_t b = 0; b < blocks; ++b) {
    const Complex* a = in + span * R::radix * b;
    Complex* y = out + span * b;
    R::template butterfly<false>(a, span, y, out_stride, w, span);
    for (std::size_t i = 1; i < span; ++i) R::template butterfly<true>(a + i, span, y + i, out_stride, w + i, span);
  }
}

// Any odd radix p, O(p^2) per butterfly: outputs u and p - u share the sums and differences of
// inputs m and p - m, y[u] = a0 + sum_m (Re r^(um) (a_m + a_(p-m)) + i Im r^(um) (a_m - a_(p-m))).
void run_generic_pass(std::size_t radix, std::size_t blocks, std::size_t span, const Complex* in, Complex* out,
                      const Complex* w, const Complex* roots, Complex* sums) {
  const std::size_t half = radix / 2, out_stride = span * blocks;
  Complex* differences = sums + half + 1;
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t i = 0; i < span; ++i) {
      const Complex* a = in + span * radix * b + i;
      Complex* y = out + span * b + i;
      const Complex a0 = a[0];
      Complex total = a0;
      for (std::size_t m = 1; m <= half; ++m) {
        sums[m] = a[m * span] + a[(radix - m) * span];
        differences[m] = a[m * span] - a[(radix - m) * span];
        total += sums[m];
      }
      y[0] = total;
      for (std::size_t u = 1; u <= half; ++u) {
        Complex base = a0, turned = 0.0;
        for (std::size_t m = 1, e = u; m <= half; ++m, e = (e + u) % radix) {
          base += roots[e].real() * sums[m];
          turned += roots[e].imag() * differences[m];
        }
        turned = times_i(turned);
        Complex up = base + turned, down = base - turned;
        if (i > 0) {
          up = product(up, w[(u - 1) * span + i]);
          down = product(down, w[(radix - u - 1) * span + i]);
        }
        y[u * out_stride] = up;
        y[(radix - u) * out_stride] = down;
      }
    }
  }
}

// Fours first (the fewest passes over the signal), then a two, threes, fives and larger primes.
std::vector<std::size_t> factors(std::size_t n) {
  std::vector<std::size_t> out;
  for (; n % 4 == 0; n /= 4) out.push_back(4);
  for (std::size_t p = 2; p * p <= n; p += p == 2 ? 1 : 2) {
    for (; n % p == 0; n /= p) out.push_back(p);
  }
  if (n > 1) out.push_back(n);
  return out;
}

}  // namespace

Complex root_of_unity(std::size_t e, std::size_t n) {
  double sin, cos;
  ::sincos(-2.0 * std::numbers::pi * static_cast<double>(e % n) / static_cast<double>(n), &sin, &cos);
  return {cos, sin};
}

ComplexFft::ComplexFft(std::size_t n) : n_(n), scratch_(n) {
  std::size_t blocks = 1, largest = 0;
  for (const std::size_t radix : factors(n)) {
    const std::size_t span = n / (blocks * radix);
    Pass pass{radix, blocks, span, twiddles_.size(), roots_.size()};
    for (std::size_t u = 1; u < radix; ++u) {
      for (std::size_t i = 0; i < span; ++i) twiddles_.push_back(root_of_unity(u * i, radix * span));
    }
    if (radix > 5) {
      for (std::size_t e = 0; e < radix; ++e) roots_.push_back(root_of_unity(e, radix));
      largest = std::max(largest, radix);
    }
    passes_.push_back(pass);
    blocks *= radix;
  }
  butterfly_.resize(largest + 1);
}

void ComplexFft::transform(const Complex* in, Complex* out) {
  if (passes_.empty()) {
    if (n_ == 1) out[0] = in[0];
    return;
  }
  // The passes alternate between the scratch and out, so that the last one writes out.
  const Complex* from = in;
  for (std::size_t j = 0; j < passes_.size(); ++j) {
    const Pass& pass = passes_[j];
    Complex* to = (passes_.size() - 1 - j) % 2 == 0 ? out : scratch_.data();
    const Complex* w = twiddles_.data() + pass.twiddles;
    switch (pass.radix) {
      case 2: run_pass<Radix2>(pass.blocks, pass.span, from, to, w); break;
      case 3: run_pass<Radix3>(pass.blocks, pass.span, from, to, w); break;
      case 4: run_pass<Radix4>(pass.blocks, pass.span, from, to, w); break;
      case 5: run_pass<Radix5>(pass.blocks, pass.span, from, to, w); break;
      default:
        run_generic_pass(pass.radix, pass.blocks, pass.span, from, to, w, roots_.data() + pass.roots,
                         butterfly_.data());
    }
    from = to;
  }
}

}  // namespace zento::dsp
