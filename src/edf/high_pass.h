// The recorder's high-pass: a second-order Butterworth at 0.16 Hz (the "HP:0.16Hz" every stored
// file declares), one state per channel kept for the whole recording, in direct form II.
#pragma once

#include <cmath>

namespace zento::edf {

class EdfHighPass {
 public:
  static constexpr double kCutoffHz = 0.16;

  explicit EdfHighPass(double sample_rate) {
    const double k = std::tan(M_PI * kCutoffHz / sample_rate);  // bilinear transform, prewarped
    const double k2 = k * k;
    const double s = (k + k) * M_SQRT1_2;
    const double d = (k2 + s) + 1.0;
    b0_ = 1.0 / d;
    d1_ = 2.0 * (1.0 - k2) / d;
    d2_ = -((k2 - s) + 1.0) / d;
  }

  double operator()(double x) {
    const double w0 = x + d1_ * w1_ + d2_ * w2_;
    const double y = b0_ * (w0 - 2.0 * w1_ + w2_);
    w2_ = w1_;
    w1_ = w0;
    return y;
  }

 private:
  double b0_, d1_, d2_;
  double w1_ = 0.0, w2_ = 0.0;
};

}  // namespace zento::edf
