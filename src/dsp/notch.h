// The second-order notch of scipy.signal.iirnotch: -3 dB bandwidth f0 / quality.
#pragma once

#include "dsp/sos_section.h"

namespace zento::dsp {

// One section. Nothing is refused: f0 outside (0, fs/2) or a quality of 0 gives a section that
// does not notch (or non-finite coefficients), as the formula makes it.
SosSections design_notch(double f0, double fs, double quality);

}  // namespace zento::dsp
