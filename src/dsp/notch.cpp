#include "dsp/notch.h"

#include <cmath>
#include <numbers>

namespace zento::dsp {

SosSections design_notch(double f0, double fs, double quality) {
  const double w0 = 2 * f0 / fs;  // fraction of Nyquist
  const double bandwidth = w0 / quality * std::numbers::pi;
  const double w = w0 * std::numbers::pi;
  // Zeros on the unit circle at w; poles inside it, at the radius that puts the -3 dB points
  // `bandwidth` apart.
  const double beta = std::tan(bandwidth / 2.0);
  const double gain = 1.0 / (1.0 + beta);
  const double b1 = gain * (-2.0 * std::cos(w));
  return {{gain, b1, gain, 1.0, -2.0 * gain * std::cos(w), 2.0 * gain - 1.0}};
}

}  // namespace zento::dsp
