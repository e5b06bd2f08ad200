// Zero-phase filtering with a cascade of second-order sections: forward, then backward, over
// the signal extended at both ends by odd reflection, each pass starting from the cascade's
// steady state for its first sample (scipy.signal.sosfiltfilt with its default padding).
#pragma once

#include "core/result.h"
#include "dsp/dsp_errors.h"
#include "dsp/sos_section.h"

#include <span>
#include <vector>

namespace zento::dsp {

// Samples added at each end: three times the cascade's taps, less the taps of the sections'
// trailing zero coefficients.
std::size_t zero_phase_padlen(std::span<const SosSection> sections);

// A new signal of the same length; the signal must be longer than the padding.
Result<std::vector<double>, SignalTooShort> zero_phase_filter(std::span<const SosSection> sections,
                                                              std::span<const double> signal);

}  // namespace zento::dsp
