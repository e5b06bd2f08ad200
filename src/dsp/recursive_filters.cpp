/*
 * Designs Butterworth filters in closed form through the bilinear transform with a
 * tangent-prewarped edge, then runs them as direct-form II recurrences. Each make_ function turns
 * fs and edges into a gain a and feedback coefficients d stored with their signs flipped. The run
 * overloads pair a second- or fourth-order recurrence with an output lambda for that type's
 * numerator. Step runs the same recurrence over a one-sample span.
 */
#include "dsp/recursive_filters.h"

#include <cmath>
#include <numbers>

namespace zento::dsp {
namespace {

constexpr double kPi = std::numbers::pi;
// sin(pi/4): the Butterworth damping of a second-order stage.
constexpr double kQ = 0.7071067811865475;

struct SecondOrder {
  double f2, m, d1, d2;
};

// For cutoff = fs/4, f = 1 and m = 2 + sqrt 2 ≈ 3.414, so d1 = 0 and d2 ≈ -0.172. The low-pass
// gain 1/m ≈ 0.293 times (1 + 2 + 1), over 1 - d1 - d2 ≈ 1.172, gives a DC gain of 1.
SecondOrder second_order(double fs, double cutoff) {
  const double f = std::tan(kPi * cutoff / fs);
  const double f2 = f * f;
  const double m = f2 + (f + f) * kQ + 1.0;
  return {f2, m, 2.0 * (1.0 - f2) / m, -(f2 - (f + f) * kQ + 1.0) / m};
}

struct FourthOrder {
  double t2, D, d1, d2, d3, d4, k;
};

// The band transform of a second-order low-pass prototype of bandwidth t = tan(pi (f2 - f1) / fs)
// around the centre whose cosine ratio is k.
FourthOrder fourth_order(double fs, double low, double high) {
  // k is the cosine of the centre angle over the cosine of the half-bandwidth angle. It also sets
  // the band-stop zeros.
  const double k = std::cos(kPi * (low + high) / fs) / std::cos(kPi * (high - low) / fs);
  const double t = std::tan(kPi * (high - low) / fs);
  const double t2 = t * t;
  const double D = t2 + 2.0 * t * kQ + 1.0;
  return {t2,
          D,
          4.0 * k * (1.0 + t * kQ) / D,
          2.0 * (t2 - 2.0 * k * k - 1.0) / D,
          4.0 * k * (1.0 - t * kQ) / D,
          -(t2 - 2.0 * t * kQ + 1.0) / D,
          k};
}

// The recurrences keep the state in locals for the whole run: the compiler then keeps it in
// registers instead of storing it after every sample.
template <class Filter, class Output>
void run_second_order(Filter& f, std::span<double> samples, Output output) {
  double w0 = f.w0, w1 = f.w1, w2 = f.w2;
  for (double& x : samples) {
    // The d's hold the negated denominator, so feedback is added. w0 is recomputed first, so only
    // w1 and w2 carry the past into the next sample. An empty span leaves the state unchanged.
    w0 = x + (f.d1 * w1 + f.d2 * w2);
    x = output(w0, w1, w2);
    w2 = w1;
    w1 = w0;
  }
  f.w0 = w0, f.w1 = w1, f.w2 = w2;
}

template <class Filter, class Output>
void run_fourth_order(Filter& f, std::span<double> samples, Output output) {
  double w0 = f.w0, w1 = f.w1, w2 = f.w2, w3 = f.w3, w4 = f.w4;
  for (double& x : samples) {
    w0 = f.d1 * w1 + f.d2 * w2 + f.d3 * w3 + f.d4 * w4 + x;
    x = output(w0, w1, w2, w3, w4);
    w4 = w3;
    w3 = w2;
    w2 = w1;
    w1 = w0;
  }
  f.w0 = w0, f.w1 = w1, f.w2 = w2, f.w3 = w3, f.w4 = w4;
}

auto low_pass_output(const LowPassFilter& f) {
  return [a = f.a](double w0, double w1, double w2) { return a * (w2 + (2.0 * w1 + w0)); };
}
auto high_pass_output(const HighPassFilter& f) {
  return [a = f.a](double w0, double w1, double w2) { return a * (w2 + (w0 - 2.0 * w1)); };
}
auto band_pass_output(const BandPassFilter& f) {
  // The numerator is (1 - z^-2)^2 scaled by t^2/D, which is zero at DC and at Nyquist.
  return [a = f.a](double w0, double, double w2, double, double w4) { return a * (w0 - 2.0 * w2 + w4); };
}
auto band_stop_output(const BandStopFilter& f) {
  // With r = 4k and s = 4k^2 + 2, this is (1 - 2k z^-1 + z^-2)^2, a double zero on the unit circle
  // where cos w = k.
  return [a = f.a, r = f.r, s = f.s](double w0, double w1, double w2, double w3, double w4) {
    return a * (w0 - r * w1 + s * w2 - r * w3 + w4);
  };
}

}  // namespace

LowPassFilter make_low_pass(double fs, double cutoff) {
  const SecondOrder c = second_order(fs, cutoff);
  return {.a = c.f2 / c.m, .d1 = c.d1, .d2 = c.d2};
}

HighPassFilter make_high_pass(double fs, double cutoff) {
  const SecondOrder c = second_order(fs, cutoff);
  return {.a = 1.0 / c.m, .d1 = c.d1, .d2 = c.d2};
}

BandPassFilter make_band_pass(double fs, double low, double high) {
  const FourthOrder c = fourth_order(fs, low, high);
  return {.a = c.t2 / c.D, .d1 = c.d1, .d2 = c.d2, .d3 = c.d3, .d4 = c.d4};
}

BandStopFilter make_band_stop(double fs, double low, double high) {
  const FourthOrder c = fourth_order(fs, low, high);
  return {.a = 1.0 / c.D, .d1 = c.d1, .d2 = c.d2, .d3 = c.d3, .d4 = c.d4, .r = 4.0 * c.k, .s = 4.0 * c.k * c.k + 2.0};
}

bool band_edges_ordered(double low, double high) { return !(high <= low); }

double step(LowPassFilter& f, double x) {
  // x is filtered in place through a one-sample span, so step and run advance the same state.
  run(f, {&x, 1});
  return x;
}
double step(HighPassFilter& f, double x) {
  run(f, {&x, 1});
  return x;
}
double step(BandPassFilter& f, double x) {
  run(f, {&x, 1});
  return x;
}
double step(BandStopFilter& f, double x) {
  run(f, {&x, 1});
  return x;
}

void run(LowPassFilter& f, std::span<double> samples) { run_second_order(f, samples, low_pass_output(f)); }
void run(HighPassFilter& f, std::span<double> samples) { run_second_order(f, samples, high_pass_output(f)); }
void run(BandPassFilter& f, std::span<double> samples) { run_fourth_order(f, samples, band_pass_output(f)); }
void run(BandStopFilter& f, std::span<double> samples) { run_fourth_order(f, samples, band_stop_output(f)); }

}  // namespace zento::dsp
