// Digital Butterworth designs as second-order sections: the analog prototype, the band
// transform, the bilinear transform, and the pole/zero pairing of scipy.signal.zpk2sos
// ('nearest'), so the sections, their order and their gains are those of
// scipy.signal.butter(order, cut-offs, btype, output='sos', fs=fs).
#pragma once

#include "core/result.h"
#include "dsp/dsp_errors.h"
#include "dsp/sos_section.h"

#include <cstdint>

namespace zento::dsp {

// Above this the sections' gain under- or overflows long before anyone would want the filter.
inline constexpr std::uint64_t kMaxOrder = 64;

// Order N: low-pass and high-pass give (N + 1) / 2 sections, band-pass and band-stop N.
Result<SosSections, DesignError> design_low_pass(std::uint64_t order, double fs, double cutoff);
Result<SosSections, DesignError> design_high_pass(std::uint64_t order, double fs, double cutoff);
Result<SosSections, DesignError> design_band_pass(std::uint64_t order, double fs, double low, double high);
Result<SosSections, DesignError> design_band_stop(std::uint64_t order, double fs, double low, double high);

}  // namespace zento::dsp
